/*
 * Takes the processor through the calls a host makes, from initialize over set-up and activation
 * to processing, and checks its answers and what a refused call leaves in place. ProcessorHost
 * owns the processor and a log that counts device opens, and Block runs one block and keeps the
 * events it produced. Cases that expect a set-up to succeed first require the polyphonic model.
 * The note tests need no detection: they plant sounding notes with sendNoteEvent and then look for
 * note-offs in the next block.
 */
#include <string>

#include <gtest/gtest.h>

#include "plugin/class_ids.h"
#include "plugin/support/processor_host.h"

namespace {

using namespace rvl::plugin::testing;

// Reads the name of the first bus of a kind. Narrowing each UTF-16 unit to char is enough for the
// ASCII names compared here, and the zeroed struct gives an empty name if nothing is filled in.
std::string busName(IComponent& component, MediaType type, BusDirection direction)
{
    BusInfo info{};
    component.getBusInfo(type, direction, 0, info);
    std::string name;
    for (const TChar* c = info.name; *c != 0; ++c)
        name.push_back(static_cast<char>(*c));
    return name;
}

TEST(ProcessorLifecycle, InitializeAddsTheThreeBusesAndSwitchesDeviceOutOn)
{
    ProcessorHost host;
    ASSERT_EQ(host.initialize(), kResultOk);
    Processor& p = *host.processor;
    EXPECT_EQ(p.getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(p.getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(p.getBusCount(kEvent, kOutput), 1);
    EXPECT_EQ(p.getBusCount(kEvent, kInput), 0);
    EXPECT_EQ(busName(p, kAudio, kInput), "Audio input");
    EXPECT_EQ(busName(p, kAudio, kOutput), "Audio through");
    EXPECT_EQ(busName(p, kEvent, kOutput), "Detected notes");

    BusInfo notes{};
    p.getBusInfo(kEvent, kOutput, 0, notes);
    EXPECT_EQ(notes.channelCount, 1);
    EXPECT_EQ(notes.busType, kMain);
    // The flag is masked out, so other flags on the bus do not matter.
    EXPECT_EQ(notes.flags & BusInfo::kDefaultActive, static_cast<uint32>(BusInfo::kDefaultActive));
    SpeakerArrangement arrangement = 0;
    p.getBusArrangement(kInput, 0, arrangement);
    EXPECT_EQ(arrangement, SpeakerArr::kStereo);
    p.getBusArrangement(kOutput, 0, arrangement);
    EXPECT_EQ(arrangement, SpeakerArr::kStereo);
    EXPECT_EQ(host.log->opens, 1) << "device out is opened by initialize";
}

TEST(ProcessorLifecycle, EveryInitializeSwitchesDeviceOutOnAgain)
{
    ProcessorHost host;
    host.initialize();
    // terminate() has to come between the two calls, as a second initialize without it is refused.
    // It also drops the buses, so the count is 1 again and not 2.
    host.processor->terminate();
    ASSERT_EQ(host.initialize(), kResultOk);
    // The log outlives terminate(), so it counts the opens of both rounds.
    EXPECT_EQ(host.log->opens, 2);
    EXPECT_EQ(host.processor->getBusCount(kAudio, kInput), 1) << "buses are not added twice";
}

TEST(ProcessorLifecycle, AFailingBaseInitializeAddsNothing)
{
    ProcessorHost host;
    host.initialize();
    // The refusal has to come before any bus is added or the device opened, which the unchanged
    // counts of 1 below show.
    EXPECT_NE(host.processor->initialize(host.host), kResultOk) << "already initialised";
    EXPECT_EQ(host.processor->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(host.log->opens, 1);
}

TEST(ProcessorLifecycle, NamesTheControllerClass)
{
    ProcessorHost host;
    TUID controller{};
    ASSERT_EQ(host.processor->getControllerClassId(controller), kResultOk);
    EXPECT_EQ(Steinberg::FUID::fromTUID(controller), rvl::plugin::ControllerClassId);
}

// Vectors let a case vary the number of buses as well as their layouts, including none at all.
struct ArrangementCase {
    std::vector<SpeakerArrangement> inputs;
    std::vector<SpeakerArrangement> outputs;
    tresult expected;
};

TEST(ProcessorLifecycle, AcceptsOnlyOneEqualMonoOrStereoPair)
{
    const std::vector<ArrangementCase> cases{
        {{SpeakerArr::kMono}, {SpeakerArr::kMono}, kResultOk},
        {{SpeakerArr::kStereo}, {SpeakerArr::kStereo}, kResultOk},
        {{SpeakerArr::kMono}, {SpeakerArr::kStereo}, kResultFalse},
        {{SpeakerArr::kStereo}, {SpeakerArr::kMono}, kResultFalse},
        {{SpeakerArr::k51}, {SpeakerArr::k51}, kResultFalse},
        {{SpeakerArr::kStereo, SpeakerArr::kStereo}, {SpeakerArr::kStereo}, kResultFalse},
        {{}, {SpeakerArr::kStereo}, kResultFalse},
    };
    for (const auto& c : cases) {
        // A new processor for each case, so an arrangement accepted earlier cannot pass for the
        // stereo default.
        ProcessorHost host;
        host.initialize();
        // Copied because setBusArrangements takes pointers to non-const data and the cases are
        // const.
        auto inputs = c.inputs;
        auto outputs = c.outputs;
        EXPECT_EQ(host.processor->setBusArrangements(inputs.empty() ? nullptr : inputs.data(),
                                                     static_cast<int32>(inputs.size()), outputs.data(),
                                                     static_cast<int32>(outputs.size())),
                  c.expected);
        SpeakerArrangement in = 0;
        SpeakerArrangement out = 0;
        host.processor->getBusArrangement(kInput, 0, in);
        host.processor->getBusArrangement(kOutput, 0, out);
        // After acceptance both buses report the requested layout; after a refusal both still
        // report the stereo they were initialised with. For stereo in and mono out, this catches
        // an output changed before the pair was turned down.
        const SpeakerArrangement expected = c.expected == kResultOk ? c.inputs[0] : SpeakerArr::kStereo;
        EXPECT_EQ(in, expected);
        EXPECT_EQ(out, expected) << "a refusal changes nothing";
    }
}

TEST(ProcessorLifecycle, ProcessesOnly32BitSamples)
{
    ProcessorHost host;
    EXPECT_EQ(host.processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(host.processor->canProcessSampleSize(kSample64), kResultFalse);
}

TEST(ProcessorLifecycle, SetsUpAtTheFourRatesWithAFourSecondTail)
{
    RVL_REQUIRE_MODEL();
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        ProcessorHost host;
        host.initialize();
        EXPECT_EQ(host.setup(rate), kResultOk) << rate;
        // Four seconds at the set-up rate: 176400 samples at 44.1 kHz, 384000 at 96 kHz.
        EXPECT_EQ(host.processor->getTailSamples(), static_cast<uint32>(rate * 4.0));
    }
}

TEST(ProcessorLifecycle, RefusedSetUpsKeepThePreviousOne)
{
    RVL_REQUIRE_MODEL();
    ProcessorHost host;
    host.initialize();
    ASSERT_EQ(host.setup(44100.0), kResultOk);
    EXPECT_EQ(host.setup(22050.0), kResultFalse);
    // Close to 44100, but a rate has to match exactly and is not rounded to the nearest supported
    // one.
    EXPECT_EQ(host.setup(44000.0), kResultFalse);
    // From here on the rate itself is supported, so the refusal comes from the sample size or from
    // a block size that is not positive.
    EXPECT_EQ(host.setup(96000.0, kRealtime, 512, kSample64), kResultFalse);
    EXPECT_EQ(host.setup(96000.0, kRealtime, 0), kResultFalse);
    EXPECT_EQ(host.setup(96000.0, kRealtime, -5), kResultFalse);
    // Still 4 times 44100. Had one of the 96 kHz attempts taken hold, this would read 384000.
    EXPECT_EQ(host.processor->getTailSamples(), 176400u);
}

TEST(ProcessorLifecycle, SetProcessingAnswersOkBothWays)
{
    ProcessorHost host;
    host.start();
    EXPECT_EQ(host.processor->setProcessing(true), kResultOk);
    EXPECT_EQ(host.processor->setProcessing(false), kResultOk);
    EXPECT_EQ(host.processor->setProcessing(true), kResultOk);
}

// Each way back to a clean state ends every note sounding on "Detected notes" at the next block.
class CleanNoteState : public ::testing::TestWithParam<int> {};

TEST_P(CleanNoteState, NextBlockEndsEverySoundingNote)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    // The note-ons go to this separate list, so the processor counts both notes as sounding while
    // the blocks run later hold only what they produce themselves.
    RecordingEventList sink;
    p.sendNoteEvent(noteOn(makeNote(7, 60)), &sink);
    p.sendNoteEvent(noteOn(makeNote(8, 64)), &sink);

    switch (GetParam()) {
    case 0:
        EXPECT_EQ(p.setProcessing(false), kResultOk);
        break;
    case 1:
        EXPECT_EQ(p.setActive(false), kResultOk);
        EXPECT_EQ(p.setActive(true), kResultOk);
        break;
    default:
        // Required only in this branch, because the other two do not depend on a set-up
        // succeeding.
        RVL_REQUIRE_MODEL();
        EXPECT_EQ(host.setup(48000.0), kResultOk);
        break;
    }
    // Each branch ends with processing started again, so the block below runs under the same
    // conditions in all three.
    EXPECT_EQ(p.setProcessing(true), kResultOk);

    Block block(p, 64);
    ASSERT_EQ(block.run(p), kResultOk);
    const auto offs = block.noteEvents(Event::kNoteOffEvent);
    // Fatal before indexing. The note-offs come in the order the notes were started, 7 before 8.
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(offs[0].noteOff.noteId, 7);
    EXPECT_EQ(offs[1].noteOff.noteId, 8);
    EXPECT_EQ(offs[0].sampleOffset, 0);

    // A second block shows that the ended notes were also forgotten; otherwise their note-offs
    // would be repeated.
    Block next(p, 64);
    next.run(p);
    EXPECT_TRUE(next.noteEvents(Event::kNoteOffEvent).empty()) << "ended once";
}

INSTANTIATE_TEST_SUITE_P(ProcessingStoppedDeactivatedOrSetUp, CleanNoteState, ::testing::Values(0, 1, 2));

// The counterpart of the set-up case above: only a set-up that succeeds ends sounding notes. 22050
// Hz is refused, so note 7 sounds on and the next block has no note-off.
TEST(ProcessorLifecycle, AFailedSetUpLeavesSoundingNotesAlone)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    RecordingEventList sink;
    p.sendNoteEvent(noteOn(makeNote(7, 60)), &sink);
    EXPECT_EQ(host.setup(22050.0), kResultFalse);
    Block block(p, 64);
    block.run(p);
    EXPECT_TRUE(block.noteEvents(Event::kNoteOffEvent).empty());
}

} // namespace
