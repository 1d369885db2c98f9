#pragma once
// Learned percussion: finds the onsets of hits with a fast and a slow envelope follower, captures
// each hit resampled to 16 kHz, describes its first 32 ms by 24 numbers (balance over 20 mel
// bands, loudness of four quarters), and either keeps twelve such hits as the examples of a slot
// being recorded or turns a hit that matches a learned slot into a short note.
//
// Held by value inside the processor and used on the audio thread only: every buffer is a member,
// nothing allocates, locks or throws. The processor reads and writes some fields directly
// (learnedSet, recordingSlot, recordedExamples, previewSlot, learnedSlot), so all state is public.

#include <array>
#include <cstdint>

#include "engine/note_records.h"
#include "engine/percussion_set.h"

namespace rvl {

constexpr std::size_t kFeatureWindowLength = 512; // capture samples, 32 ms
constexpr std::size_t kFeatureBins = kFeatureWindowLength / 2 + 1;
constexpr std::size_t kMelBands = 20;
constexpr int32_t kFirstPercussionNoteId = 0x40000000;

using PercussionFeatures = std::array<float, kPercussionFeatures>;

struct ComplexFloat {
    float re;
    float im;
};

class PercussionLearner {
public:
    PercussionLearner();

    void configure(double sampleRate);
    void reset();

    // One mono input sample. Clears `events`, then appends the note-offs and note-ons of this
    // sample. Bit k of enableMask is the switch of slot k; threshold is the linear gate.
    void processSample(uint16_t enableMask, bool singleChannel, bool velocity, int32_t shiftOctave,
                       int32_t sampleOffset, float input, float threshold, NoteEventBuffer& events);

    PercussionFeatures extractFeatures();
    int32_t match(const PercussionFeatures& features, uint16_t slotMask) const;

    void startRecording(int32_t slot);
    void cancelRecording();
    void clearSlot(int32_t slot);

    void startPreview(int32_t slot);
    float nextPreviewSample();

    NoteList activeNotes() const;
    // Appends to `events` without clearing it.
    void endAllNotes(int32_t sampleOffset, NoteEventBuffer& events);

    float level() const { return fastEnvelope; }
    bool isWaitingForQuiet() const { return recordingSlot >= 0 && captureIndex < 0 && !armed; }

    PercussionSet learnedSet;
    float pendingExamples[kPercussionExamples][kPercussionFeatures] = {};
    float pendingAudio[kPercussionAudioLength] = {};
    float pendingPeak = -1.0f;
    float capture[kPercussionAudioLength] = {};
    float window[kFeatureWindowLength] = {};
    ComplexFloat fftBuffer[kFeatureWindowLength] = {};
    ComplexFloat twiddles[kFeatureWindowLength / 2] = {};
    int32_t bandOfBin[kFeatureBins] = {};
    NoteRecord soundingNotes[kPercussionSlots];
    int32_t noteCountdown[kPercussionSlots] = {};
    double sampleRate = 48000.0;
    double capturePhase = 0.0;
    float fastEnvelope = 0.0f;
    float slowEnvelope = 0.0f;
    float fastCoefficient = 0.0f;
    float slowCoefficient = 0.0f;
    float captureSum = 0.0f;
    float capturePeak = 0.0f;
    float captureMaxMeasure = 0.0f;
    int32_t captureCount = 0;
    int32_t captureIndex = -1;
    int32_t refractory = 0;
    int32_t quietCount = 0;
    int32_t recordingSlot = -1;
    int32_t recordedExamples = 0;
    int32_t learnedSlot = -1;
    int32_t previewSlot = -1;
    double previewPosition = 0.0;
    int32_t nextNoteId = kFirstPercussionNoteId;
    bool armed = true;

private:
    void expireNotes(uint16_t enableMask, int32_t sampleOffset, NoteEventBuffer& events);
    float updateDetector(float magnitude, float threshold);
    bool captureStep(float x, float magnitude, float measure);
    void learn(const PercussionFeatures& features);
    void startNote(int32_t slot, bool singleChannel, bool velocity, int32_t shiftOctave,
                   int32_t sampleOffset, NoteEventBuffer& events);
};

} // namespace rvl
