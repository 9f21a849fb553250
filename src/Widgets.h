#pragma once
// The editor's widget set: everything pages, panels and the header build their controls from.
#include "ui/Look.h"
#include "ui/Widgets/AmountBar.h"
#include "ui/Widgets/Choice.h"
#include "ui/Widgets/Control.h"
#include "ui/Widgets/Knob.h"
#include "ui/Widgets/ParamControl.h"
#include "ui/Widgets/ParamHelp.h"
#include "ui/Widgets/PlainButton.h"
#include "ui/Widgets/SegmentBar.h"
#include "ui/Widgets/Toggle.h"
