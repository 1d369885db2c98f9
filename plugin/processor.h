#pragma once
// The VST 3 audio processor: passes the audio through, feeds the transcription engine or the
// percussion learner, and reports the notes on the event output, as output parameters and on the
// MIDI device.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/engine_settings.h"
#include "engine/note_records.h"
#include "engine/percussion_learner.h"
#include "engine/percussion_set.h"
#include "engine/percussion_snapshot.h"
#include "engine/transcription_engine.h"
#include "midi/backend.h"
#include "midi/midi_out_sender.h"
#include "plugin/output_note_table.h"
#include "public.sdk/source/vst/vstaudioeffect.h"

namespace rvl::plugin {

// The audio thread must never wait on the message thread, not even inside an atomic.
static_assert(std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
                  std::atomic<int32_t>::is_always_lock_free && std::atomic<uint8_t>::is_always_lock_free,
              "the processor's shared settings must be lock-free");

class Processor : public Steinberg::Vst::AudioEffect {
public:
    // The factory's create function: a processor with this process's CoreMIDI backend.
    static Steinberg::FUnknown* createInstance(void* context);

    explicit Processor(std::unique_ptr<midi::Backend> backend);
    ~Processor() override;

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // Message thread: commands from the controller, and the saved state.
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

    // Parameter application, audio thread only.
    void applyParameter(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value);
    EngineSettings makeEngineSettings() const;

    // Event output and output parameters, audio thread only.
    void sendNoteEvent(const NoteEvent& event, Steinberg::Vst::IEventList* outputEvents);
    void flushPendingNoteOffs(Steinberg::Vst::IEventList* outputEvents);
    void writeOutputParameters(Steinberg::Vst::ProcessData& data);

private:
    struct ParameterCursors;
    struct BlockState;

    void resetAfterDeactivation();

    // Steps of one block.
    void openParameterCursors(Steinberg::Vst::IParameterChanges* changes, ParameterCursors& cursors);
    void applyAllPoints(ParameterCursors& cursors);
    void applyPointsDueAt(ParameterCursors& cursors, Steinberg::int32 sample);
    void endNotesIfFlushRequested();
    void takeOverFromMessageThread(BlockState& block);
    void takeOverLearnedSet(BlockState& block);
    void carryOutErasures();
    void resendSoundingNotes(uint64_t generation);
    void processSampleAt(BlockState& block, ParameterCursors& cursors, Steinberg::int32 sample);
    void changeModeAt(BlockState& block, Steinberg::int32 sample, bool percussionOn, bool singleChannelOn);
    void stepAudition(BlockState& block, Steinberg::int32 sample, bool percussionOn);
    void detectPercussion(const EngineSettings& settings, bool singleChannelOn, Steinberg::int32 sample, float mono,
                          NoteEventBuffer& events);
    void sendEvents(BlockState& block);

    TranscriptionEngine engine;
    PercussionLearner learner;
    PercussionSnapshot incomingSnapshot;
    PercussionSnapshot currentSnapshot;
    PercussionSet scratchSet;
    // Written by the audio thread, compared by getState on the message thread.
    std::atomic<uint64_t> appliedSequence{0};
    // Each cross-thread value stands alone: relaxed operations are enough, no field is ordered with
    // another (the learned set travels through the sequence-locked snapshots instead).
    std::atomic<uint8_t> percussion{0};
    std::atomic<uint8_t> percussionSingleChannel{0};
    std::atomic<uint32_t> percussionEnableMask{0};
    std::atomic<int32_t> pendingCommand{-1};
    std::atomic<uint32_t> pendingErase{0};
    std::atomic<int32_t> pendingPreview{-2};
    uint8_t playMode = 0;
    std::atomic<uint8_t> auditionRequested{0};
    uint8_t percussionActive = 0;
    uint8_t singleChannelActive = 0;
    int32_t lastPercussionSlot = -1;
    int32_t percussionDisplayCountdown = 0;
    midi::MidiOutSender midiOut;
    uint64_t lastBlockGeneration = 0;
    std::atomic<int32_t> inputProfile{0};
    std::atomic<int32_t> maximumPolyphony{6};
    std::atomic<int32_t> pitchClassMask{0x0FFF};
    std::atomic<int32_t> stability{1};
    std::atomic<int32_t> shiftOctave{0};
    std::atomic<int32_t> chord{0};
    std::atomic<uint8_t> chordEnabled{0};
    std::atomic<uint8_t> polyphony{0};
    std::atomic<int32_t> inputMinimum{0};
    std::atomic<int32_t> inputMaximum{3};
    std::atomic<int32_t> minimumDuration{0};
    std::atomic<int32_t> hold{0};
    std::atomic<uint8_t> velocity{0};
    std::atomic<uint8_t> retrigger{1};
    std::atomic<int32_t> highQualityPolyphony{0};
    std::atomic<double> inputThreshold{0.0};
    std::atomic<float> inputThresholdLevel{0.0025f};
    std::atomic<uint8_t> flushNotes{0};
    OutputNoteTable eventOutputNotes;
};

} // namespace rvl::plugin
