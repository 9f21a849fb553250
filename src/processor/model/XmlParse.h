#pragma once
// Reading stored XML text without the paths of JUCE's parser that stored files never need and broken
// text can turn against it. Shared by the plug-in and the tools, which read its states the same way.
#include <juce_core/juce_core.h>
#include <memory>

namespace mvx::model
{
// Stored XML text (a preset file, the text of a host state) from its bytes: UTF-8, a leading
// byte-order mark skipped, the text ending at the first zero byte. Null when it does not parse, is
// not valid UTF-8 (JUCE's strings read past the end of malformed UTF-8), or holds what JUCE's
// parser cannot survive and stored files never hold: a DTD, a processing instruction after the
// first element, an '&' that does not start a well-formed reference, elements nested more than 64
// deep.
// error (optional) receives a few words on why nothing was read.
std::unique_ptr<juce::XmlElement> parseXml(const void* data, size_t size, juce::String* error = nullptr);

// The XML inside JUCE's binary wrapper ("VC2!", a little-endian length, the text), read as above.
// Null when the mark or the length is wrong or the text does not parse; error (optional) then says
// which, as a clause without a full stop.
std::unique_ptr<juce::XmlElement> parseWrappedXml(const void* data, size_t size, juce::String* error = nullptr);
} // namespace mvx::model
