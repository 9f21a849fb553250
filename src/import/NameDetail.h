#pragma once
// What a sample's file name says: note, dynamic level, round-robin take, a plain number.
#include <juce_core/juce_core.h>

namespace mvx::importer::detail
{
struct NameDetail
{
    juce::String rest;   // unclaimed words, lower case, joined by blanks
    bool hasKey = false;
    int key = 60;
    bool hasVelocity = false;
    float velocity = 0.0f;   // MIDI velocity, layer number or dynamics value
    bool velocityIsMidi = false;
    bool hasRoundRobin = false;
    int roundRobin = 0;   // from 0
    bool keyFromNote = false;
    bool keyFromNumber = false;
    bool hasNumber = false;
    int number = 0;
    juce::String pattern;   // rest with the number word written "#"
};

NameDetail parseNameDetail(const juce::String& name);
juce::String keyName(int key);
bool isSep(char c);
bool parseVelocity(const std::string& word, float& value, bool& isMidi);
bool parseDynamic(const std::string& word, float& value);
} // namespace mvx::importer::detail
