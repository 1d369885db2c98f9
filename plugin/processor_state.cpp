/*
 * Reads and writes the processor state as one fixed sequence of little-endian fields: version,
 * settings, percussion switches, learned mask, then the examples and audio of the slots. The
 * reader fills a private copy, checks each group as soon as it has been read and hands the copy
 * over only at the very end. The writer checks no values, so its caller has to keep the rules the
 * reader enforces. Both functions spell out the same field order by hand, and a change to one
 * needs the same change in the other.
 */
#include "plugin/processor_state.h"

#include <cmath>
#include <memory>

#include "base/source/fstreamer.h"

namespace rvl::plugin {
namespace {

using Steinberg::IBStreamer;

bool inRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }
bool isFlag(int32_t v) { return v == 0 || v == 1; }

// Covers the fields up to chordEnabled. Polyphony and the percussion switches come later in the
// stream and are checked in readProcessorState.
bool settingsValid(const ProcessorState& s)
{
    // The lower bound of inputMaximum is inputMinimum itself: with a minimum of 2, only 2 and 3
    // pass.
    return isFlag(s.inputProfile) && inRange(s.maximumPolyphony, 1, 12) && inRange(s.pitchClassMask, 0, 4095) &&
           std::isfinite(s.inputThreshold) && s.inputThreshold >= 0.0 && s.inputThreshold <= 1.0 &&
           inRange(s.stability, 0, 3) && isFlag(s.highQualityPolyphony) && inRange(s.inputMinimum, 0, 3) &&
           inRange(s.inputMaximum, s.inputMinimum, 3) && isFlag(s.velocity) && isFlag(s.retrigger) &&
           inRange(s.minimumDuration, 0, 150) && inRange(s.hold, 0, 250) && inRange(s.shiftOctave, -2, 2) &&
           inRange(s.chord, 0, 65) && isFlag(s.chordEnabled);
}

// Needs set.learnedMask to be filled in already, because each example is judged by whether its
// slot is learned.
bool readExamples(IBStreamer& in, PercussionSet& set)
{
    for (std::size_t slot = 0; slot < kPercussionSlots; ++slot) {
        for (auto& example : set.examples[slot]) {
            for (float& value : example)
                if (!in.readFloat(value))
                    return false;
            // The check takes the example as a whole, so it runs only after its last value has
            // been read.
            if (!isValidPercussionExample(example, set.isLearned(slot)))
                return false;
        }
    }
    return true;
}

// Unlike the examples, audio is checked sample by sample, and the first bad one ends the read.
bool readAudio(IBStreamer& in, PercussionSet& set)
{
    for (std::size_t slot = 0; slot < kPercussionSlots; ++slot)
        for (float& sample : set.audio[slot])
            if (!in.readFloat(sample) || !isValidPercussionAudioSample(sample, set.isLearned(slot)))
                return false;
    return true;
}

} // namespace

bool readProcessorState(Steinberg::IBStream* stream, ProcessorState& out)
{
    if (!stream)
        return false;
    IBStreamer in(stream, kLittleEndian);
    // The learned set is 110 KB: keep it off the message thread's stack.
    auto s = std::make_unique<ProcessorState>();

    // Only the exact version is accepted; the fields carry no tags or lengths by which another
    // layout could be told apart.
    Steinberg::int32 version = 0;
    if (!in.readInt32(version) || version != kProcessorStateVersion)
        return false;
    if (!(in.readInt32(s->inputProfile) && in.readInt32(s->maximumPolyphony) && in.readInt32(s->pitchClassMask) &&
          in.readDouble(s->inputThreshold) && in.readInt32(s->stability) && in.readInt32(s->highQualityPolyphony) &&
          in.readInt32(s->inputMinimum) && in.readInt32(s->inputMaximum) && in.readInt32(s->velocity) &&
          in.readInt32(s->retrigger) && in.readInt32(s->minimumDuration) && in.readInt32(s->hold) &&
          in.readInt32(s->shiftOctave) && in.readInt32(s->chord) && in.readInt32(s->chordEnabled)))
        return false;
    if (!settingsValid(*s))
        return false;
    // Polyphony follows chordEnabled in the stream although it is declared after the percussion
    // fields in the struct.
    if (!in.readInt32(s->polyphony) || !isFlag(s->polyphony) || (s->polyphony == 1 && s->chordEnabled == 1))
        return false;

    Steinberg::uint16 learnedMask = 0;
    if (!(in.readInt32(s->percussion) && in.readInt32(s->percussionSingleChannel) &&
          in.readInt32(s->percussionEnableMask) && in.readInt16u(learnedMask)))
        return false;
    // Has to be set before readExamples and readAudio, which ask isLearned() for each slot.
    s->learnedSet.learnedMask = learnedMask;
    // The sign is tested before the cast to unsigned. Enabled slots must be a subset of the
    // learned ones: enabled 0b1010 with learned 0b0110 leaves 0b1000 and is refused.
    if (!isFlag(s->percussion) || (s->percussion == 1 && s->polyphony == 1) || !isFlag(s->percussionSingleChannel) ||
        s->percussionEnableMask < 0 || !isValidLearnedMask(learnedMask) ||
        (static_cast<uint32_t>(s->percussionEnableMask) & ~static_cast<uint32_t>(learnedMask)) != 0)
        return false;

    if (!readExamples(in, s->learnedSet) || !readAudio(in, s->learnedSet))
        return false;
    out = *s;
    return true;
}

// On false the stream may already hold the first part of the state.
bool writeProcessorState(Steinberg::IBStream* stream, const ProcessorState& s)
{
    if (!stream)
        return false;
    IBStreamer out(stream, kLittleEndian);
    // This part takes 19 int32, one double and one uint16: 76 + 8 + 2 = 86 bytes. Of
    // kProcessorStateSize, 112214 - 86 = 112128 bytes remain, which is 28032 floats.
    if (!(out.writeInt32(kProcessorStateVersion) && out.writeInt32(s.inputProfile) &&
          out.writeInt32(s.maximumPolyphony) && out.writeInt32(s.pitchClassMask) && out.writeDouble(s.inputThreshold) &&
          out.writeInt32(s.stability) && out.writeInt32(s.highQualityPolyphony) && out.writeInt32(s.inputMinimum) &&
          out.writeInt32(s.inputMaximum) && out.writeInt32(s.velocity) && out.writeInt32(s.retrigger) &&
          out.writeInt32(s.minimumDuration) && out.writeInt32(s.hold) && out.writeInt32(s.shiftOctave) &&
          out.writeInt32(s.chord) && out.writeInt32(s.chordEnabled) && out.writeInt32(s.polyphony) &&
          out.writeInt32(s.percussion) && out.writeInt32(s.percussionSingleChannel) &&
          out.writeInt32(s.percussionEnableMask) && out.writeInt16u(s.learnedSet.learnedMask)))
        return false;
    for (const auto& slot : s.learnedSet.examples)
        for (const auto& example : slot)
            for (float value : example)
                if (!out.writeFloat(value))
                    return false;
    for (const auto& slot : s.learnedSet.audio)
        for (float sample : slot)
            if (!out.writeFloat(sample))
                return false;
    return true;
}

} // namespace rvl::plugin
