#pragma once
// The first-generation drum kits (electronic "-e", acoustic "-a"), their metallic voices and the
// dispatch from any drum ID to its voice. Mono, 48000 Hz.
#include <juce_core/juce_core.h>
#include <cstdint>
#include <vector>

namespace mvx::factory
{
// 15 Hz high-pass, 12-frame fade-in, trim tailMs after the last frame above floorDb, fade-out,
// normalise to peak.
std::vector<double> finishDrum(std::vector<double> samples, double peak, double floorDb, double tailMs);

std::vector<double> clap(bool acoustic);
std::vector<double> tom(bool acoustic);
std::vector<double> rim(bool acoustic);
std::vector<double> cowbellE();
std::vector<double> zapE();
std::vector<double> kickA(bool hard);
std::vector<double> snareA(bool hard, int variant);  // variant 1 or 2
std::vector<double> shakerA();
std::vector<double> congaA();
std::vector<double> tambA();

std::vector<double> metalE(double tau, double seconds, double hpHz, uint64_t seed, double noiseAmp);
std::vector<double> metalA(uint64_t seed, int count, double loHz, double hiHz, double tau, double seconds,
                           double noiseAmp, double hpHz);
std::vector<double> hatE(bool open);
std::vector<double> cymE();
std::vector<double> hatA(int type);  // 1, 2 closed; 3 pedal; 4 open
std::vector<double> crashA();
std::vector<double> rideA();

// One drum hit for any drum ID of either generation; empty when no kit knows it.
std::vector<double> drum(const juce::String& id);
} // namespace mvx::factory
