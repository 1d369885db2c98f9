#pragma once
// Turns the processor's mono samples and the settings of each sample into note events: decimation,
// the monophonic pitch detector and note logic, the polyphonic hand-off and the output stage.

#include <cstdint>
#include <memory>

#include "engine/engine_settings.h"
#include "engine/note_records.h"

namespace rvl {

struct ModelSessionSetup;
struct NoteState;

class TranscriptionEngine {
public:
    struct State;
    struct HopInputs;

    TranscriptionEngine();
    ~TranscriptionEngine();
    TranscriptionEngine(const TranscriptionEngine&) = delete;
    TranscriptionEngine& operator=(const TranscriptionEngine&) = delete;

    // Builds a fresh state for the rate; false (and nothing changed) for an unsupported rate.
    // Throws when the model runner or the detector cannot be built; the old state stays then.
    // `maxBlockSamples` is the host's largest block, which the polyphonic deadlines allow for.
    bool configure(bool offline, double sampleRate, int32_t maxBlockSamples = 0);
    // The same with the polyphonic model taken from `modelSetup` instead of the embedded one.
    bool configure(bool offline, double sampleRate, const ModelSessionSetup& modelSetup,
                   int32_t maxBlockSamples = 0);
    // A state without the polyphonic model, for offline tools on a build without one: polyphonic
    // mode then detects nothing. The plug-in never uses it.
    bool configureWithoutPolyphony(double sampleRate);
    // Back to the configured start without note-offs; the note-id counters continue.
    void reset();
    void processSample(const EngineSettings& settings, int32_t sampleOffset, NoteEventBuffer& events,
                       float input) noexcept;

    NoteList outputNotes() const;
    const NoteList& detectedNotes() const;
    bool isPolyphonicStandby() const;

    bool isConfigured() const;
    int32_t decimationFactor() const;
    float decimatedRate() const;

    // The steps below work on a state so that the note logic can be driven hop by hop on its own.
    static void analyseHop(State& state, const EngineSettings& settings);
    static bool checkEarlyOnset(State& state, const EngineSettings& settings);
    static void endAllNotes(State& state, int32_t sampleOffset, NoteEventBuffer& events);
    static void updateNoteStates(State& state, const HopInputs& hop);
    static void selectNoteOn(State& state, const HopInputs& hop);
    static void startNote(State& state, NoteState& note, uint64_t time, bool keepLevels, float level);
    static NoteRecord makeDetectedRecord(const State& state, int32_t index, float gate);
    static void rebuildDetectedList(State& state, float gate);

    State& state() { return *state_; }
    const State& state() const { return *state_; }

private:
    bool build(bool offline, double sampleRate, const ModelSessionSetup* modelSetup, int32_t maxBlockSamples);

    std::unique_ptr<State> state_;
};

} // namespace rvl
