#pragma once
// Helpers of the edits that copy, change and publish the instrument model.
#include "processor/model/InstrumentModel.h"

namespace mvx::model
{
// One more than the largest zone id; 1 for an empty list. Where that would reach kSliceZoneIdBase the
// smallest id no zone has is taken, so a new id never names another zone.
uint32_t newZoneId(const InstrumentModel& model);
// One more than the largest sample id; 1 for a model without samples.
uint32_t newSampleId(const InstrumentModel& model);

const SampleSlot* findSlot(const InstrumentModel& model, uint32_t id);
SampleSlot* findSlot(InstrumentModel& model, uint32_t id);
const ZoneModel* findZone(const InstrumentModel& model, uint32_t id);
ZoneModel* findZone(InstrumentModel& model, uint32_t id);
} // namespace mvx::model
