#pragma once
// The parameter values the processor hands to the engine with every sample, and the tolerance
// rules by which the engine reads them: it never trusts the record blindly.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/musical_tables.h"

namespace rvl {

constexpr float kMinInputThreshold = 0.0025f;      // -52.04 dB
constexpr float kMaxInputThreshold = 0.25118864f;  // -12 dB
constexpr int32_t kMaxMinimumDurationMs = 150;
constexpr int32_t kMaxHoldMs = 250;
constexpr int32_t kMaxShiftOctaves = 2;
constexpr uint8_t kMaxPolyphony = 12;
constexpr uint16_t kAllPitchClasses = 0x0FFF;
constexpr int32_t kLowestRangeNote = 40;  // E2
constexpr int32_t kHighestRangeNote = 88; // E6

enum Stability : uint8_t { kStabilityOff = 0, kStabilityLow = 1, kStabilityMedium = 2, kStabilityHigh = 3 };
enum InputProfile : uint8_t { kProfileGeneral = 0, kProfilePlucked = 1 };

struct EngineSettings {
    uint8_t polyphony = 0;
    uint8_t inputProfile = kProfileGeneral;
    uint8_t maximumPolyphony = 1;
    uint16_t pitchClassMask = kAllPitchClasses;
    float inputThreshold = kMinInputThreshold;
    uint8_t stability = kStabilityOff;
    uint8_t highQualityPolyphony = 0;
    int32_t lowestNote = kLowestRangeNote;
    int32_t highestNote = kHighestRangeNote;
    uint8_t velocity = 1;
    uint8_t retrigger = 1;
    uint8_t minimumDurationOn = 0;
    int32_t minimumDurationMs = 0;
    int32_t chord = 0;
    uint8_t chordEnabled = 0;
    int32_t shiftOctave = 0;
    int32_t holdMs = 0;
};

// The gate as a linear level; a non-finite threshold falls back to the lowest one.
inline float effectiveInputThreshold(const EngineSettings& s)
{
    if (!std::isfinite(s.inputThreshold))
        return kMinInputThreshold;
    return std::clamp(s.inputThreshold, kMinInputThreshold, kMaxInputThreshold);
}

// 0 means no minimum duration.
inline int32_t effectiveMinimumDurationMs(const EngineSettings& s)
{
    if (s.minimumDurationOn == 0)
        return 0;
    return std::clamp(s.minimumDurationMs, int32_t{0}, kMaxMinimumDurationMs);
}

inline int32_t effectiveHoldMs(const EngineSettings& s)
{
    return std::clamp(s.holdMs, int32_t{0}, kMaxHoldMs);
}

inline int32_t effectiveShiftOctave(const EngineSettings& s)
{
    return std::clamp(s.shiftOctave, -kMaxShiftOctaves, kMaxShiftOctaves);
}

inline uint8_t effectiveMaximumPolyphony(const EngineSettings& s)
{
    return std::clamp(s.maximumPolyphony, uint8_t{1}, kMaxPolyphony);
}

// The chord shape the settings select, or nullptr for an index outside the table.
inline const ChordShape* selectedChord(const EngineSettings& s)
{
    if (s.chord < 0 || s.chord >= static_cast<int32_t>(kChordCount))
        return nullptr;
    return &ChordTable[static_cast<std::size_t>(s.chord)];
}

} // namespace rvl
