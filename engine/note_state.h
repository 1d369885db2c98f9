#pragma once
// The monophonic analysis' view of one of the 49 notes E2..E6: its evidence, confirmation,
// attack levels for retriggering and the pending release.

#include <cstdint>

namespace rvl {

constexpr int32_t kLowestDetectedNote = 40;  // E2
constexpr int32_t kHighestDetectedNote = 88; // E6
constexpr int32_t kDetectedNoteCount = kHighestDetectedNote - kLowestDetectedNote + 1;

struct NoteState {
    float pitch = 0.0f;
    float confidence = 0.0f;
    float peakLevel = 0.0f;
    float troughLevel = 0.0f;
    float previousLevel = 0.0f;
    int32_t confirmHops = 0;
    int32_t missHops = 0;
    int32_t attackAge = 0;
    int32_t retriggerHoldoff = 0;
    uint64_t onsetTime = 0;     // half hops
    uint64_t onsetLatency = 0;  // half hops
    uint64_t releaseTime = 0;   // half hops
    bool releasing = false;
    bool retriggerRelease = false;
    bool endedThisHop = false;
    bool restarted = false;
    bool sounding = false;
    bool decaying = false;
    bool retriggered = false;
    int32_t noteId = -1;
};

constexpr NoteState kEmptyNoteState{};

} // namespace rvl
