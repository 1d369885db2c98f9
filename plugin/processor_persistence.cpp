// The saved state: settings, percussion switches and the learned sounds. Runs on the message
// thread; settings are single atomic stores, the learned set travels through the snapshots.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "plugin/parameter_ids.h"
#include "plugin/processor.h"
#include "plugin/processor_state.h"

namespace rvl::plugin {

namespace {

using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;

// Relaxed order is enough for the settings below because each is an independent value. The learned
// set, which must stay consistent as a whole, goes through snapshots and their sequence numbers.
constexpr auto kRelaxed = std::memory_order_relaxed;
// Bounds the retries in getState, so that saving fails with kResultFalse instead of spinning while
// a snapshot keeps being rewritten.
constexpr int kSnapshotAttempts = 8;
// These two must equal kNoCommand and kNoPreview in processor_process.cpp, where the audio thread
// exchanges the same values back in once it has taken a request.
constexpr int32_t kNoRecording = -1;
constexpr int32_t kNoPreview = -2;
constexpr double kStabilitySteps = 3.0;

uint8_t flag(int32_t field) { return field != 0 ? 1 : 0; }

} // namespace

tresult PLUGIN_API Processor::setState(Steinberg::IBStream* stream)
{
    // The learned set is 110 KB: keep it off the message thread's stack.
    auto state = std::make_unique<ProcessorState>();
    // Nothing is stored before the whole stream has been read and validated, so a refused state
    // leaves the running settings as they were.
    if (!readProcessorState(stream, *state))
        return kResultFalse;
    const ProcessorState& s = *state;

    // Publishing makes the sequence differ from appliedSequence. The audio thread sees that at the
    // start of a block with samples, ends its notes and copies the set into the learner.
    incomingSnapshot.publish(s.learnedSet);
    percussion.store(flag(s.percussion), kRelaxed);
    percussionSingleChannel.store(flag(s.percussionSingleChannel), kRelaxed);
    percussionEnableMask.store(static_cast<uint32_t>(s.percussionEnableMask), kRelaxed);
    // The restored set replaces whatever the audio thread has not taken over yet.
    pendingCommand.store(kNoRecording);
    pendingErase.store(0);
    pendingPreview.store(kNoPreview);

    shiftOctave.store(s.shiftOctave, kRelaxed);
    chord.store(s.chord, kRelaxed);
    chordEnabled.store(flag(s.chordEnabled), kRelaxed);
    inputProfile.store(s.inputProfile, kRelaxed);
    maximumPolyphony.store(s.maximumPolyphony, kRelaxed);
    polyphony.store(flag(s.polyphony), kRelaxed);
    pitchClassMask.store(s.pitchClassMask, kRelaxed);

    highQualityPolyphony.store(s.highQualityPolyphony >= 1 ? 1 : 0, kRelaxed);
    applyParameter(ParameterId::InputThreshold, s.inputThreshold);
    // Goes to 0..1 and back to a whole step: 2 becomes 2 / 3, then 2.0, and lround absorbs the
    // rounding error that a plain cast could turn into 1.
    stability.store(static_cast<int32_t>(
                        std::lround(std::clamp(s.stability / kStabilitySteps, 0.0, 1.0) * kStabilitySteps)),
                    kRelaxed);

    inputMinimum.store(s.inputMinimum, kRelaxed);
    inputMaximum.store(s.inputMaximum, kRelaxed);
    velocity.store(flag(s.velocity), kRelaxed);
    retrigger.store(flag(s.retrigger), kRelaxed);
    minimumDuration.store(s.minimumDuration, kRelaxed);
    hold.store(s.hold, kRelaxed);
    return kResultOk;
}

tresult PLUGIN_API Processor::getState(Steinberg::IBStream* stream)
{
    auto state = std::make_unique<ProcessorState>();
    ProcessorState& s = *state;
    s.inputProfile = inputProfile.load(kRelaxed);
    s.maximumPolyphony = maximumPolyphony.load(kRelaxed);
    s.pitchClassMask = pitchClassMask.load(kRelaxed);
    s.inputThreshold = inputThreshold.load(kRelaxed);
    s.stability = stability.load(kRelaxed);
    s.highQualityPolyphony = highQualityPolyphony.load(kRelaxed) != 0 ? 1 : 0;
    s.inputMinimum = inputMinimum.load(kRelaxed);
    s.inputMaximum = inputMaximum.load(kRelaxed);
    s.velocity = velocity.load(kRelaxed) != 0 ? 1 : 0;
    s.retrigger = retrigger.load(kRelaxed) != 0 ? 1 : 0;
    s.minimumDuration = minimumDuration.load(kRelaxed);
    s.hold = hold.load(kRelaxed);
    s.shiftOctave = shiftOctave.load(kRelaxed);
    s.chord = chord.load(kRelaxed);
    s.chordEnabled = chordEnabled.load(kRelaxed) != 0 ? 1 : 0;
    s.percussion = percussion.load(kRelaxed) != 0 ? 1 : 0;
    s.percussionSingleChannel = percussionSingleChannel.load(kRelaxed) != 0 ? 1 : 0;
    // Percussion excludes polyphony, and polyphony the chord, in every stream we write.
    s.polyphony = s.percussion ? 0 : (polyphony.load(kRelaxed) != 0 ? 1 : 0);
    // readProcessorState refuses a stream with both switches on, so a state saved with both could
    // not be loaded again.
    if (s.polyphony == 1)
        s.chordEnabled = 0;

    bool haveSet = false;
    for (int attempt = 0; attempt < kSnapshotAttempts && !haveSet; ++attempt) {
        // A set restored by setState that the audio thread has not taken over yet is the newer one.
        const bool incomingIsNewer = incomingSnapshot.sequence.load() != appliedSequence.load();
        uint64_t sequence = 0;
        haveSet = (incomingIsNewer ? incomingSnapshot : currentSnapshot).tryRead(s.learnedSet, sequence);
    }
    // Nothing has been written to the stream yet at this point.
    if (!haveSet)
        return kResultFalse;

    // Erasures the audio thread has not carried out yet are applied to the saved copy only. The
    // request is loaded, not exchanged, so the learner still gets it.
    const uint32_t erased = pendingErase.load(kRelaxed);
    for (std::size_t slot = 0; slot < kPercussionSlots; ++slot) {
        if (((erased >> slot) & 1u) == 0)
            continue;
        // With slot 2 erased, 0b1110 becomes 0b1010. The reader checks examples and audio against
        // this bit, so the data is zeroed along with it.
        s.learnedSet.learnedMask = static_cast<uint16_t>(s.learnedSet.learnedMask & ~(1u << slot));
        std::memset(s.learnedSet.examples[slot], 0, sizeof s.learnedSet.examples[slot]);
        std::memset(s.learnedSet.audio[slot], 0, sizeof s.learnedSet.audio[slot]);
    }
    // The reader refuses enabled slots that are not learned: learned 0b1010 and enabled 0b1110 are
    // saved as 0b1010.
    s.percussionEnableMask =
        static_cast<int32_t>(s.learnedSet.learnedMask & percussionEnableMask.load(kRelaxed));
    return writeProcessorState(stream, s) ? kResultOk : kResultFalse;
}

} // namespace rvl::plugin
