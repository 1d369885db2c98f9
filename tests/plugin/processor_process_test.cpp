/*
 * Drives process with hand-built blocks and checks what it leaves in the audio buffers, the event
 * list and the output parameters. Audio passes through unchanged except that non-finite samples
 * and silent or missing channels become zero, and output parameters are written at the block's
 * last sample. Owed note-offs are carried between blocks, so a refused block must not lose them
 * and an empty one can still deliver them. Tests that need a sounding note create it beforehand
 * through sendNoteEvent.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "plugin/parameter_ids.h"
#include "plugin/support/processor_host.h"

namespace {

using namespace rvl::plugin::testing;
namespace Id = rvl::plugin::ParameterId;

// Comparing bits is stricter than ==, which takes -0.0 and 0.0 as equal and would hide a lost
// sign. memcpy reads the bits without breaking the aliasing rules.
uint32_t bitsOf(float f)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

TEST(ProcessLoop, RefusesA64BitBlockOrANegativeCountBeforeTouchingAnything)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    RecordingEventList sink;
    p.sendNoteEvent(noteOn(makeNote(1, 60)), &sink);
    p.setProcessing(false); // a note-off is now owed

    Block block(p, 16);
    block.data.symbolicSampleSize = kSample64;
    EXPECT_EQ(block.run(p), kInvalidArgument);
    block.data.symbolicSampleSize = kSample32;
    block.data.numSamples = -1;
    EXPECT_EQ(block.run(p), kInvalidArgument);
    EXPECT_TRUE(block.events.events.empty());
    EXPECT_EQ(block.output[0][0], 0.5f) << "output untouched";
    EXPECT_EQ(block.outputChanges.getParameterCount(), 0);

    // The same block, now valid, shows that neither refusal used up the debt.
    block.data.numSamples = 16;
    EXPECT_EQ(block.run(p), kResultOk);
    EXPECT_EQ(block.noteEvents(Event::kNoteOffEvent).size(), 1u) << "the owed note-off still comes";
}

TEST(ProcessLoop, PassesStereoThroughBitForBitAndSilencesNonFiniteSamples)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    Block block(p, 8);
    // 1e-38 lies below the smallest normal float, about 1.18e-38, so flushing small values to zero
    // would show; 3.5 shows that nothing is limited to full scale, and -0.0 that the sign
    // survives.
    const float left[8] = {0.25f, -1.0f, 1e-38f, std::numeric_limits<float>::quiet_NaN(), 3.5f,
                           std::numeric_limits<float>::infinity(), -0.0f, 0.1234567f};
    for (int i = 0; i < 8; ++i) {
        block.input[0][i] = left[i];
        block.input[1][i] = -left[i];
    }
    ASSERT_EQ(block.run(p), kResultOk);
    for (int i = 0; i < 8; ++i) {
        const float expected = std::isfinite(left[i]) ? left[i] : 0.0f;
        EXPECT_EQ(bitsOf(block.output[0][i]), bitsOf(expected)) << i;
        EXPECT_EQ(bitsOf(block.output[1][i]), bitsOf(std::isfinite(left[i]) ? -left[i] : 0.0f)) << i;
    }
}

TEST(ProcessLoop, PassesMonoThrough)
{
    ProcessorHost host;
    host.initialize();
    SpeakerArrangement mono = SpeakerArr::kMono;
    SpeakerArrangement monoOut = SpeakerArr::kMono;
    // The arrangement is set before setup and activation, as VST 3 expects it to change only while
    // the component is inactive.
    ASSERT_EQ(host.processor->setBusArrangements(&mono, 1, &monoOut, 1), kResultOk);
    host.setup(44100.0);
    host.processor->setActive(true);
    host.processor->setProcessing(true);
    host.active = true;
    Block block(*host.processor, 5, 1);
    block.input[0] = {0.1f, 0.2f, -0.3f, 0.4f, -0.5f};
    ASSERT_EQ(block.run(*host.processor), kResultOk);
    EXPECT_EQ(block.output[0], block.input[0]);
}

TEST(ProcessLoop, AChannelFlaggedSilentBecomesZero)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    Block block(p, 4);
    block.input[0] = {0.5f, 0.5f, 0.5f, 0.5f};
    block.input[1] = {0.7f, 0.7f, 0.7f, 0.7f};
    // One bit per channel, the lowest for channel 0: 2 marks the right channel alone. Its samples
    // are 0.7, so the flag decides, not the buffer.
    block.data.inputs[0].silenceFlags = 2;
    block.run(p);
    EXPECT_EQ(block.output[0][3], 0.5f);
    EXPECT_EQ(block.output[1][3], 0.0f);
    EXPECT_EQ(block.data.outputs[0].silenceFlags, 2u) << "the input's flags carry over";
}

TEST(ProcessLoop, WithoutAnInputBusOrItsBuffersTheOutputIsSilentAndFlaggedSo)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    for (const bool busWithoutBuffers : {false, true}) {
        SCOPED_TRACE(busWithoutBuffers ? "input bus without buffers" : "no input bus");
        Block block(p, 4);
        if (busWithoutBuffers) {
            // The bus's flags say "not silent", yet there is nothing to pass through.
            block.data.inputs[0].channelBuffers32 = nullptr;
            block.data.inputs[0].silenceFlags = 0;
        } else {
            block.data.numInputs = 0;
        }
        // Cleared so that the 3 expected below, bits 0 and 1 for the two channels, must have been
        // written by process.
        block.data.outputs[0].silenceFlags = 0;
        ASSERT_EQ(block.run(p), kResultOk);
        for (const auto& channel : block.output)
            for (float s : channel)
                EXPECT_EQ(s, 0.0f);
        EXPECT_EQ(block.data.outputs[0].silenceFlags, 3u);
    }
}

TEST(ProcessLoop, MissingBuffersCountAsSilenceAndMissingOutputsAreSkipped)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    Block block(p, 4);
    block.input[0] = {0.5f, 0.5f, 0.5f, 0.5f};
    // The channels lose opposite buffers: the left has input but nowhere to write it, the right
    // has an output but no input and so gets zeros.
    block.data.inputs[0].channelBuffers32[1] = nullptr;
    block.data.outputs[0].channelBuffers32[0] = nullptr;
    ASSERT_EQ(block.run(p), kResultOk);
    EXPECT_EQ(block.output[0][0], 0.5f) << "no output buffer: untouched";
    EXPECT_EQ(block.output[1][0], 0.0f);

    Block bare(p, 4);
    bare.data.numOutputs = 0;
    bare.data.outputEvents = nullptr;
    bare.data.outputParameterChanges = nullptr;
    EXPECT_EQ(bare.run(p), kResultOk);
}

TEST(ProcessLoop, BlocksOfAnyLengthUpToTheMaximumPassThrough)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    // Short blocks follow the longest one, so anything a 4096-sample block left behind would show
    // in the 3 and the 1 after it. A block of one sample puts its outputs at offset 0.
    for (int32 length : {1, 2, 7, 64, 511, 1000, 4096, 3, 1}) {
        Block block(p, length);
        for (int32 i = 0; i < length; ++i)
            block.input[0][static_cast<std::size_t>(i)] = static_cast<float>(i % 100) / 100.0f;
        ASSERT_EQ(block.run(p), kResultOk);
        EXPECT_EQ(block.output[0], block.input[0]) << length;
        int32 offset = -1;
        block.outputValue(Id::InputEnvelope, &offset);
        EXPECT_EQ(offset, length - 1) << "outputs at the block's last sample";
    }
}

TEST(ProcessLoop, OutputParametersAreWrittenAtTheLastSampleOfEveryBlock)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    Block block(p, 100);
    block.run(p);
    // The eleven fixed outputs, the eleven slot switches and three values for twelve voices.
    EXPECT_EQ(block.outputChanges.getParameterCount(), 58);
    for (int32 i = 0; i < block.outputChanges.getParameterCount(); ++i) {
        IParamValueQueue* queue = block.outputChanges.getParameterData(i);
        ASSERT_EQ(queue->getPointCount(), 1);
        int32 offset = 0;
        ParamValue value = 0.0;
        queue->getPoint(0, offset, value);
        EXPECT_EQ(offset, 99);
        EXPECT_NE(queue->getParameterId(), Id::Polyphony) << "polyphony is reported only while percussion is on";
    }
    EXPECT_EQ(block.outputValue(Id::DetectedNoteCount), 0.0);
    EXPECT_EQ(block.outputValue(Id::LearnedPercussionSounds), 0.0);
    EXPECT_EQ(block.outputValue(rvl::plugin::percussionSlotSwitchId(1)), 0.0);
}

TEST(ProcessLoop, PolyphonyIsReportedOffWhilePercussionIsOn)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    Block block(p, 16);
    block.change(Id::Percussion, 0, 1.0);
    block.run(p);
    EXPECT_EQ(block.outputValue(Id::Polyphony), 0.0);
    EXPECT_EQ(block.outputValue(Id::PolyphonicStandby), 0.0);
    // The 58 outputs of an ordinary block plus polyphony, which is added while percussion is on.
    EXPECT_EQ(block.outputChanges.getParameterCount(), 59);
}

TEST(ProcessLoop, AnEmptyBlockSendsOwedNoteOffsAndNothingElse)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    RecordingEventList sink;
    p.sendNoteEvent(noteOn(makeNote(4, 50)), &sink);
    // Stopping leaves the sounding note's end owed, as there is no event list to send it to; the
    // empty block is the first chance to deliver it.
    p.setProcessing(false);
    p.setProcessing(true);
    Block block(p, 0);
    ASSERT_EQ(block.run(p), kResultOk);
    EXPECT_EQ(block.noteEvents(Event::kNoteOffEvent).size(), 1u);
    EXPECT_EQ(block.outputChanges.getParameterCount(), 0);
}

TEST(ProcessLoop, SwitchingPercussionOnEndsEveryEventOutputNoteAtThatSample)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    RecordingEventList sink;
    // Twelve notes take every slot, so the switch has to end a full set.
    for (int32_t id = 1; id <= 12; ++id)
        p.sendNoteEvent(noteOn(makeNote(id, static_cast<int16_t>(40 + id))), &sink);
    Block block(p, 64);
    block.change(Id::Percussion, 20, 1.0);
    // Switching back at 40 must add nothing: the notes ended at 20, and a second note-off for one
    // of them would raise the count above 12.
    block.change(Id::Percussion, 40, 0.0);
    block.run(p);
    const auto offs = block.noteEvents(Event::kNoteOffEvent);
    ASSERT_EQ(offs.size(), 12u);
    for (const Event& e : offs)
        EXPECT_EQ(e.sampleOffset, 20);
}

} // namespace
