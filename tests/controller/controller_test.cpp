/*
 * Checks the edit controller from the outside: parameter values go in through setParamNormalized,
 * processor states through a byte stream and status messages through notify. The results are read
 * back as normalized values, or from the messages that a recording peer collected in place of the
 * processor. The fixture builds a connected controller for each test, so the tests share no state,
 * but the steps within one test build on each other. Expected values are mostly written as step /
 * step count, the form in which stepped parameters are stored.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller.h"
#include "plugin/message_ids.h"
#include "plugin/parameter_ids.h"
#include "plugin/processor_state.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "tools/host/byte_stream.h"
#include "support/message_recorder.h"

namespace rvl::plugin {
namespace {

using Steinberg::kInvalidArgument;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using testing::MessageRecorder;

// Holds one initialized controller with a MessageRecorder connected as its peer. The recorder's
// answer can be changed to play a processor that refuses.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = Steinberg::owned(new Steinberg::Vst::HostApplication());
        controller = Steinberg::owned(new Controller());
        // An ASSERT, because the rest of the fixture makes no sense with a controller that did not
        // initialize.
        ASSERT_EQ(controller->initialize(host), kResultOk);
        peer = Steinberg::owned(new MessageRecorder());
        controller->connect(peer);
    }
    void TearDown() override
    {
        // Also runs after a test that disconnected the peer itself, which is why such a test
        // connects it again before it ends.
        controller->disconnect(peer);
        controller->terminate();
    }

    double value(Steinberg::Vst::ParamID id) { return controller->getParamNormalized(id); }
    Steinberg::tresult set(Steinberg::Vst::ParamID id, double v) { return controller->setParamNormalized(id, v); }

    // Sends the state through the real writer and the controller's own reading, so a state that
    // breaks the reader's rules comes back as a failure result.
    Steinberg::tresult loadState(const ProcessorState& state)
    {
        rvl::host::ByteStream stream;
        EXPECT_TRUE(writeProcessorState(&stream, state));
        // Writing leaves the position at the end of the stream; without this the controller would
        // find nothing to read.
        stream.rewind();
        return controller->setComponentState(&stream);
    }

    // Plays the processor's status answer by calling notify directly, so it works without a
    // connected peer too. Without the attribute the message has the right id but no status.
    Steinberg::tresult deliverStatus(Steinberg::int64 status, bool withAttribute = true)
    {
        Steinberg::IPtr<Steinberg::Vst::IMessage> message = Steinberg::owned(controller->allocateMessage());
        message->setMessageID(MessageId::MidiStatus);
        if (withAttribute)
            message->getAttributes()->setInt(MessageAttribute::Status, status);
        return controller->notify(message);
    }

    Steinberg::IPtr<Steinberg::Vst::HostApplication> host;
    Steinberg::IPtr<Controller> controller;
    Steinberg::IPtr<MessageRecorder> peer;
};

TEST_F(ControllerTest, SteppedParametersStoreExactStepValues)
{
    struct Case {
        Steinberg::Vst::ParamID id;
        double in;
        double stored;
    };
    // Stepped values are rounded to the nearest step, halves upwards: 0.5 * 11 = 5.5 gives step 6,
    // 0.5 * 65 = 32.5 gives 33, and 0.6 * 4 = 2.4 gives 2, stored as 2 / 4. Stability keeps 0.4 as
    // it is, and values outside 0..1 are clamped.
    const Case cases[] = {
        {ParameterId::MaximumPolyphony, 0.5, 6.0 / 11.0}, {ParameterId::Chord, 0.5, 33.0 / 65.0},
        {ParameterId::ShiftOctave, 0.6, 0.5},             {ParameterId::HighQualityPolyphony, 0.49, 0.0},
        {ParameterId::HighQualityPolyphony, 0.5, 1.0},    {ParameterId::Stability, 0.4, 0.4},
        {ParameterId::MinimumDuration, 0.5, 75.0 / 150},  {ParameterId::Hold, 1.5, 1.0},
        {ParameterId::Velocity, -3.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set(c.id, c.in), kResultOk);
        EXPECT_DOUBLE_EQ(value(c.id), c.stored) << c.id << " " << c.in;
    }
}

TEST_F(ControllerTest, NonFiniteValuesAreRefusedAndChangeNothing)
{
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(set(ParameterId::Chord, bad), kInvalidArgument);
        // 0.0 is the value from before the call; the infinity must not be clamped to 1.0 like
        // other values that are too large.
        EXPECT_EQ(value(ParameterId::Chord), 0.0);
    }
}

TEST_F(ControllerTest, InputRangeStaysOrdered)
{
    set(ParameterId::InputMaximum, 1.0 / 3);
    set(ParameterId::InputMinimum, 1.0);
    // The value set last wins and pushes the other one along: the maximum stood at step 1 of 3 and
    // follows the minimum up to 3.
    EXPECT_DOUBLE_EQ(value(ParameterId::InputMinimum), 1.0);
    EXPECT_DOUBLE_EQ(value(ParameterId::InputMaximum), 1.0);

    set(ParameterId::InputMinimum, 2.0 / 3);
    set(ParameterId::InputMaximum, 0.0);
    // The same in the other direction: a maximum of 0 pulls the minimum down from step 2.
    EXPECT_DOUBLE_EQ(value(ParameterId::InputMinimum), 0.0);
    EXPECT_DOUBLE_EQ(value(ParameterId::InputMaximum), 0.0);
}

TEST_F(ControllerTest, ModesExcludeEachOther)
{
    set(ParameterId::ChordEnabled, 1.0);
    set(ParameterId::Polyphony, 1.0);
    EXPECT_EQ(value(ParameterId::Polyphony), 1.0);
    EXPECT_EQ(value(ParameterId::ChordEnabled), 0.0) << "polyphony switches the chord off";
    set(ParameterId::ChordEnabled, 1.0);
    // The order matters: polyphony switches a running chord off, but a chord cannot switch
    // polyphony off.
    EXPECT_EQ(value(ParameterId::ChordEnabled), 0.0) << "no chord while polyphony is on";

    set(ParameterId::Percussion, 1.0);
    EXPECT_EQ(value(ParameterId::Polyphony), 0.0) << "percussion switches polyphony off";
    set(ParameterId::ChordEnabled, 1.0);
    set(ParameterId::Polyphony, 1.0);
    EXPECT_EQ(value(ParameterId::Polyphony), 0.0) << "no polyphony while percussion is on";
    // The chord could come on here because percussion had already cleared polyphony.
    EXPECT_EQ(value(ParameterId::ChordEnabled), 1.0) << "a refused polyphony leaves the chord alone";
}

TEST_F(ControllerTest, DeviceOutFollowsTheProcessorsAnswer)
{
    EXPECT_EQ(set(ParameterId::MidiDeviceOut, 1.0), kResultOk);
    ASSERT_EQ(peer->messages.size(), 1u);
    EXPECT_EQ(peer->messages[0].id, MessageId::MidiSet);
    EXPECT_EQ(peer->messages[0].ints.at("enabled"), 1);
    // Setting the parameter only sends a request; the stored value moves when a status arrives.
    EXPECT_EQ(value(ParameterId::MidiDeviceOut), 0.0) << "unchanged until the answer";

    EXPECT_EQ(deliverStatus(1), kResultOk);
    EXPECT_EQ(static_cast<int>(controller->midiStatus), 1);
    EXPECT_EQ(value(ParameterId::MidiDeviceOut), 1.0);
    EXPECT_EQ(deliverStatus(2), kResultOk);
    EXPECT_EQ(value(ParameterId::MidiDeviceOut), 0.0) << "busy shows off";

    // Numbers outside the known range and a missing attribute are refused, and the status stays at
    // the 2 delivered before.
    EXPECT_EQ(deliverStatus(5), kInvalidArgument);
    EXPECT_EQ(deliverStatus(-1), kInvalidArgument);
    EXPECT_EQ(deliverStatus(0, false), kInvalidArgument);
    EXPECT_EQ(static_cast<int>(controller->midiStatus), 2);
}

TEST_F(ControllerTest, DeviceOutWithoutAProcessorBecomesError)
{
    // Starts from on, so that the 0.0 below shows a real change and not the initial value.
    deliverStatus(1);
    peer->answer = kResultFalse;
    set(ParameterId::MidiDeviceOut, 1.0);
    EXPECT_EQ(static_cast<int>(controller->midiStatus), 4);
    EXPECT_EQ(value(ParameterId::MidiDeviceOut), 0.0);

    // The second way to lose the processor: no peer at all, instead of one that refuses. The
    // status goes back to 1 first, so the 4 from above cannot satisfy the check.
    controller->disconnect(peer);
    deliverStatus(1);
    set(ParameterId::MidiDeviceOut, 0.0);
    EXPECT_EQ(static_cast<int>(controller->midiStatus), 4);
    // TearDown disconnects the peer again.
    controller->connect(peer);
}

TEST_F(ControllerTest, PercussionCommandsAreCheckedAndClearWhatTheyForget)
{
    // Values just outside what is accepted, two for each call; none of them may reach the peer.
    controller->sendPercussionCommand(1);
    controller->sendPercussionCommand(13);
    controller->sendPercussionPreview(0);
    controller->sendPercussionPreview(12);
    EXPECT_TRUE(peer->messages.empty());

    set(ParameterId::LearnedPercussionSounds, 0b1110 / 4095.0);
    set(percussionSlotSwitchId(2), 1.0);
    set(ParameterId::RecordingPercussionSound, 3.0 / 12);
    set(ParameterId::RecordedPercussionExamples, 5.0 / 12);
    // A slot is forgotten with -1 - slot, so -3 means slot 2: the mask 0b1110 loses bit 2 and
    // becomes 0b1010. The recording values are cleared because 3 / 12 stands for the same slot,
    // counted from 1.
    controller->sendPercussionCommand(-3); // forget slot 2, which is being recorded
    // Compared with a tolerance, since the mask went through a division by 4095 and back.
    EXPECT_NEAR(value(ParameterId::LearnedPercussionSounds) * 4095, 0b1010, 1e-9);
    EXPECT_EQ(value(percussionSlotSwitchId(2)), 0.0);
    EXPECT_EQ(value(ParameterId::RecordingPercussionSound), 0.0);
    EXPECT_EQ(value(ParameterId::RecordedPercussionExamples), 0.0);
    ASSERT_EQ(peer->messages.size(), 1u);
    EXPECT_EQ(peer->messages[0].id, MessageId::Percussion);
    EXPECT_EQ(peer->messages[0].ints.at("command"), -3);

    controller->sendPercussionPreview(-3);
    controller->queryMidiStatus();
    ASSERT_EQ(peer->messages.size(), 3u);
    // Index 0 is still the forget command from above; the slot goes out unchanged.
    EXPECT_EQ(peer->messages[1].ints.at("slot"), -3);
    EXPECT_EQ(peer->messages[2].id, MessageId::MidiQuery);
}

TEST_F(ControllerTest, ComponentStateBecomesParameterValues)
{
    auto state = std::make_unique<ProcessorState>();
    state->polyphony = 1;
    state->maximumPolyphony = 12;
    // Bits 0, 2, 4, 5, 7, 9 and 11 are set, so the loop at the end expects both switch values.
    state->pitchClassMask = 0xAB5;
    state->shiftOctave = -2;
    state->chord = 65;
    state->inputMinimum = 1;
    state->inputMaximum = 2;
    state->minimumDuration = 30;
    set(ParameterId::ChordEnabled, 1.0);
    // The chord was switched on just before, so the 0.0 below proves that loading overwrites it.
    ASSERT_EQ(loadState(*state), kResultOk);
    EXPECT_EQ(value(ParameterId::Polyphony), 1.0);
    EXPECT_EQ(value(ParameterId::ChordEnabled), 0.0);
    // Each value is (value - lowest) / range: 12 gives (12 - 1) / 11 = 1.0, and an octave shift of
    // -2 gives (-2 + 2) / 4 = 0.0.
    EXPECT_DOUBLE_EQ(value(ParameterId::MaximumPolyphony), 1.0);
    EXPECT_DOUBLE_EQ(value(ParameterId::ShiftOctave), 0.0);
    EXPECT_DOUBLE_EQ(value(ParameterId::Chord), 1.0);
    EXPECT_DOUBLE_EQ(value(ParameterId::InputMinimum), 1.0 / 3);
    EXPECT_DOUBLE_EQ(value(ParameterId::InputMaximum), 2.0 / 3);
    EXPECT_DOUBLE_EQ(value(ParameterId::MinimumDuration), 30.0 / 150);
    for (int pc = 0; pc < 12; ++pc)
        EXPECT_EQ(value(noteSwitchId(pc)), ((0xAB5 >> pc) & 1) ? 1.0 : 0.0) << pc;
}

TEST_F(ControllerTest, InvalidComponentStateChangesNoParameter)
{
    set(ParameterId::Chord, 10.0 / 65);
    // An empty stream already fails at the version; a null stream is refused before any read.
    rvl::host::ByteStream empty;
    EXPECT_EQ(controller->setComponentState(&empty), kResultFalse);
    EXPECT_EQ(controller->setComponentState(nullptr), kResultFalse);
    EXPECT_DOUBLE_EQ(value(ParameterId::Chord), 10.0 / 65);
}

TEST_F(ControllerTest, OnlyTheEditorViewNameIsKnown)
{
    // Covers a wrong name and a null one; neither may create a view.
    EXPECT_EQ(controller->createView("other"), nullptr);
    EXPECT_EQ(controller->createView(nullptr), nullptr);
}

} // namespace
} // namespace rvl::plugin
