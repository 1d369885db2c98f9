/*
 * Pins down how normalized parameter values become the engine's settings record. applyParameter
 * clamps and rounds a value and resolves conflicts with related settings; makeEngineSettings then
 * gives the result in engine units. Later tests send changes through process, where a point takes
 * effect at its sample and points due together follow a fixed parameter order, not the order of
 * the host's queues. Some of them use a sounding note as a probe, because a change of percussion
 * mode ends it with a note-off.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "plugin/parameter_ids.h"
#include "plugin/support/processor_host.h"

namespace {

using namespace rvl::plugin::testing;
using rvl::EngineSettings;
namespace Id = rvl::plugin::ParameterId;

TEST(ParameterApplication, DefaultSettingsGiveTheDefaultEngineRecord)
{
    ProcessorHost host;
    const EngineSettings s = host.processor->makeEngineSettings();
    EXPECT_EQ(s.lowestNote, 40);
    EXPECT_EQ(s.highestNote, 88);
    EXPECT_EQ(s.inputThreshold, 0.0025f);
    EXPECT_EQ(s.maximumPolyphony, 6);
    EXPECT_EQ(s.pitchClassMask, 0xFFF);
    EXPECT_EQ(s.stability, 1);
    EXPECT_EQ(s.retrigger, 1);
    EXPECT_EQ(s.polyphony, 0);
    EXPECT_EQ(s.inputProfile, 0);
    EXPECT_EQ(s.highQualityPolyphony, 0);
    EXPECT_EQ(s.velocity, 0);
    EXPECT_EQ(s.minimumDurationOn, 0);
    EXPECT_EQ(s.minimumDurationMs, 0);
    EXPECT_EQ(s.chord, 0);
    EXPECT_EQ(s.chordEnabled, 0);
    EXPECT_EQ(s.shiftOctave, 0);
    EXPECT_EQ(s.holdMs, 0);
}

TEST(ParameterApplication, NonFiniteValuesChangeNothingAndOthersAreClamped)
{
    ProcessorHost host;
    Processor& p = *host.processor;
    p.applyParameter(Id::MaximumPolyphony, std::numeric_limits<double>::quiet_NaN());
    // Infinity is dropped like NaN, not clamped to the top of the range, which would give 12.
    p.applyParameter(Id::MaximumPolyphony, std::numeric_limits<double>::infinity());
    EXPECT_EQ(p.makeEngineSettings().maximumPolyphony, 6);
    // 1.7 counts as 1.0 and gives the top of the range, 12; -0.3 below counts as 0.0 and gives 1.
    p.applyParameter(Id::MaximumPolyphony, 1.7);
    EXPECT_EQ(p.makeEngineSettings().maximumPolyphony, 12);
    p.applyParameter(Id::MaximumPolyphony, -0.3);
    EXPECT_EQ(p.makeEngineSettings().maximumPolyphony, 1);
}

TEST(ParameterApplication, SteppedValuesRoundHalvesAwayFromZero)
{
    ProcessorHost host;
    Processor& p = *host.processor;
    // One plus eleven steps: 0.5 * 11 = 5.5 rounds to 6, giving 7.
    p.applyParameter(Id::MaximumPolyphony, 0.5);
    p.applyParameter(Id::Stability, 0.5);
    // Four steps up from -2: 0.125 * 4 = 0.5 rounds to 1, giving -1. Rounding comes before the
    // offset is added; rounding -1.5 itself away from zero would give -2.
    p.applyParameter(Id::ShiftOctave, 0.125);
    p.applyParameter(Id::MinimumDuration, 0.5);
    p.applyParameter(Id::Hold, 1.0);
    p.applyParameter(Id::Chord, 0.5);
    p.applyParameter(Id::InputProfile, 0.5);
    EngineSettings s = p.makeEngineSettings();
    EXPECT_EQ(s.maximumPolyphony, 7);
    EXPECT_EQ(s.stability, 2);
    EXPECT_EQ(s.shiftOctave, -1);
    EXPECT_EQ(s.minimumDurationMs, 75);
    // The nonzero duration goes with the minimum being switched on; with the default of 0 ms it is
    // off.
    EXPECT_EQ(s.minimumDurationOn, 1);
    EXPECT_EQ(s.holdMs, 250);
    EXPECT_EQ(s.chord, 33);
    EXPECT_EQ(s.inputProfile, 1);
    p.applyParameter(Id::ShiftOctave, 0.5);
    EXPECT_EQ(p.makeEngineSettings().shiftOctave, 0);
}

TEST(ParameterApplication, ThresholdMapsLinearlyInDecibels)
{
    ProcessorHost host;
    Processor& p = *host.processor;
    p.applyParameter(Id::InputThreshold, 1.0);
    EXPECT_FLOAT_EQ(p.makeEngineSettings().inputThreshold, 0.25118864f);
    p.applyParameter(Id::InputThreshold, 0.5);
    // Halfway between the ends in decibels, not in amplitude: 0.0025 is about -52.04 dB and 0.2512
    // is -12 dB, so the middle is -32.02 dB, about 0.025. A linear amplitude scale would give
    // about 0.127.
    EXPECT_FLOAT_EQ(p.makeEngineSettings().inputThreshold, static_cast<float>(std::pow(10.0, -32.020599913 / 20.0)));
    p.applyParameter(Id::InputThreshold, 0.0);
    EXPECT_EQ(p.makeEngineSettings().inputThreshold, 0.0025f);
}

TEST(ParameterApplication, InputRangeStaysOrderedWithTheLastOneWinning)
{
    ProcessorHost host;
    Processor& p = *host.processor;
    p.applyParameter(Id::InputMaximum, 0.0);
    EXPECT_EQ(p.makeEngineSettings().highestNote, 51);
    // Each end is one of four positions, and the one set last drags the other along so that the
    // range stays ordered. Index 3 for the minimum lifts the maximum from index 0 to 3, so the
    // range 40 to 51 becomes 76 to 88.
    p.applyParameter(Id::InputMinimum, 1.0);
    EngineSettings s = p.makeEngineSettings();
    EXPECT_EQ(s.lowestNote, 76);
    EXPECT_EQ(s.highestNote, 88) << "maximum follows up to the minimum's index 3";

    p.applyParameter(Id::InputMinimum, 2.0 / 3.0);
    // The opposite pull: index 0 for the maximum brings the minimum down from index 2 to 0, hence
    // 40.
    p.applyParameter(Id::InputMaximum, 0.0);
    s = p.makeEngineSettings();
    EXPECT_EQ(s.lowestNote, 40);
    EXPECT_EQ(s.highestNote, 51);

    const int tops[] = {51, 63, 75, 88};
    for (int i = 0; i < 4; ++i) {
        p.applyParameter(Id::InputMaximum, i / 3.0);
        EXPECT_EQ(p.makeEngineSettings().highestNote, tops[i]);
    }
}

TEST(ParameterApplication, PercussionExcludesPolyphonyWhichExcludesTheChord)
{
    ProcessorHost host;
    Processor& p = *host.processor;
    p.applyParameter(Id::ChordEnabled, 1.0);
    EXPECT_EQ(p.makeEngineSettings().chordEnabled, 1);
    p.applyParameter(Id::Polyphony, 1.0);
    EXPECT_EQ(p.makeEngineSettings().polyphony, 1);
    EXPECT_EQ(p.makeEngineSettings().chordEnabled, 0) << "polyphony switches the chord off";
    p.applyParameter(Id::ChordEnabled, 1.0);
    EXPECT_EQ(p.makeEngineSettings().chordEnabled, 0) << "no chord while polyphony is on";

    p.applyParameter(Id::Percussion, 1.0);
    EXPECT_EQ(p.makeEngineSettings().polyphony, 0) << "percussion switches polyphony off";
    // The chord is accepted now because polyphony is off, and the polyphony request after it is
    // refused without touching the chord.
    p.applyParameter(Id::ChordEnabled, 1.0);
    p.applyParameter(Id::Polyphony, 1.0);
    EXPECT_EQ(p.makeEngineSettings().polyphony, 0) << "no polyphony while percussion is on";
    EXPECT_EQ(p.makeEngineSettings().chordEnabled, 1) << "a refused polyphony leaves the chord";
    p.applyParameter(Id::Percussion, 0.0);
    EXPECT_EQ(p.makeEngineSettings().polyphony, 0) << "percussion off does not bring polyphony back";
}

TEST(ParameterApplication, NoteSwitchesSetAndClearTheirPitchClassBit)
{
    ProcessorHost host;
    Processor& p = *host.processor;
    p.applyParameter(rvl::plugin::noteSwitchId(0), 0.0);
    // 0.2 counts as off and 0.9 as on. Clearing bit 0 and bit 11 (0x800) of 0xFFF leaves 0x7FE;
    // setting bit 11 again gives 0xFFE.
    p.applyParameter(rvl::plugin::noteSwitchId(11), 0.2);
    EXPECT_EQ(p.makeEngineSettings().pitchClassMask, 0x7FE);
    p.applyParameter(rvl::plugin::noteSwitchId(11), 0.9);
    EXPECT_EQ(p.makeEngineSettings().pitchClassMask, 0xFFE);
}

TEST(ParameterApplication, IdsThatAreNoSettingAreIgnored)
{
    ProcessorHost host;
    Processor& p = *host.processor;
    const EngineSettings before = p.makeEngineSettings();
    for (Steinberg::Vst::ParamID id : {2u, 5u, 14u, 24u, 99u, 112u, 120u, 200u, 204u, 270u, 999u})
        p.applyParameter(id, 1.0);
    const EngineSettings after = p.makeEngineSettings();
    EXPECT_EQ(fieldsOf(before), fieldsOf(after));
}

// Through process: points due at the same sample are applied slot by slot.
TEST(ParameterApplication, PercussionIsAppliedBeforePolyphonyAtTheSameSample)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    Block block(p, 32);
    block.change(Id::Polyphony, 4, 1.0);
    block.change(Id::Percussion, 4, 1.0);
    ASSERT_EQ(block.run(p), kResultOk);
    EXPECT_EQ(p.makeEngineSettings().polyphony, 0);
}

TEST(ParameterApplication, InputMinimumIsAppliedBeforeInputMaximumAtTheSameSample)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    Block block(p, 32);
    // Queued in the opposite order to the one in which they are applied. Going by queue order, the
    // minimum would come last and the range would be 76 to 88.
    block.change(Id::InputMaximum, 3, 0.0);
    block.change(Id::InputMinimum, 3, 1.0);
    block.run(p);
    const EngineSettings s = p.makeEngineSettings();
    EXPECT_EQ(s.lowestNote, 40) << "the maximum, applied last, pulled the minimum down";
    EXPECT_EQ(s.highestNote, 51);
}

TEST(ParameterApplication, PointsOfOneQueueApplyInQueueOrderOnceTheirOffsetIsDue)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    RecordingEventList sink;
    p.sendNoteEvent(noteOn(makeNote(3, 62)), &sink);

    Block block(p, 64);
    ListChanges changes;
    // Percussion on at 10, then off at 5: both land at sample 10, on then off, so the mode never
    // changes and the sounding note is left alone.
    auto& queue = changes.queue(Id::Percussion);
    // Sorting by offset would apply the off first and the on last, and that mode change would send
    // a note-off.
    queue.points = {{10, 1.0}, {5, 0.0}};
    block.data.inputParameterChanges = &changes;
    ASSERT_EQ(block.run(p), kResultOk);
    EXPECT_TRUE(block.noteEvents(Event::kNoteOffEvent).empty());
}

TEST(ParameterApplication, ModeChangeLandsAtTheSampleOfItsPoint)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    RecordingEventList sink;
    p.sendNoteEvent(noteOn(makeNote(3, 62)), &sink);

    Block block(p, 64);
    block.change(Id::Percussion, 37, 1.0);
    block.run(p);
    const auto offs = block.noteEvents(Event::kNoteOffEvent);
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].sampleOffset, 37);
    EXPECT_EQ(offs[0].noteOff.noteId, 3);
}

TEST(ParameterApplication, PointsAtOrBeyondTheBlockEndWait)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    Block block(p, 16);
    // Sixteen samples have offsets 0 to 15, so 16 is the first one past the block and the default
    // of 6 stays.
    block.change(Id::MaximumPolyphony, 16, 1.0);
    block.run(p);
    EXPECT_EQ(p.makeEngineSettings().maximumPolyphony, 6);
}

TEST(ParameterApplication, AnEmptyBlockAppliesEveryPointWhateverItsOffset)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    Block block(p, 0);
    block.change(Id::MaximumPolyphony, 0, 0.0);
    // The later point of the queue wins: 0.0 gives 1 first, then 1.0 gives 12.
    block.change(Id::MaximumPolyphony, 900, 1.0);
    block.change(Id::Velocity, 5000, 1.0);
    ASSERT_EQ(block.run(p), kResultOk);
    EXPECT_EQ(p.makeEngineSettings().maximumPolyphony, 12);
    EXPECT_EQ(p.makeEngineSettings().velocity, 1);
    EXPECT_EQ(block.outputChanges.getParameterCount(), 0) << "no output parameters in an empty block";
}

TEST(ParameterApplication, AQueueEndsAtTheFirstPointTheHostRefuses)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;

    // Fails on index 1 alone and would still hand out index 2, so the test can tell stopping at
    // the refusal from skipping over it: 0.2 * 250 = 50 ms stays, whereas reading on would reach
    // 250.
    struct RefusingSecondPoint : ListQueue {
        using ListQueue::ListQueue;
        tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override
        {
            return index == 1 ? kResultFalse : ListQueue::getPoint(index, offset, value);
        }
    };
    RefusingSecondPoint queue(Id::Hold);
    queue.points = {{0, 0.2}, {1, 0.4}, {2, 1.0}};
    // Returns the same queue for any index and does not own it, so queue has to outlive the run
    // call.
    struct OneQueue : ListChanges {
        IParamValueQueue* only = nullptr;
        int32 PLUGIN_API getParameterCount() override { return 1; }
        IParamValueQueue* PLUGIN_API getParameterData(int32) override { return only; }
    } changes;
    changes.only = &queue;

    Block block(p, 8);
    block.data.inputParameterChanges = &changes;
    block.run(p);
    EXPECT_EQ(p.makeEngineSettings().holdMs, 50);
}

} // namespace
