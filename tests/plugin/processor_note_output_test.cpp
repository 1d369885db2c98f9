/*
 * Exercises the path from a note record to an event in the host's output list. sendNoteEvent gives
 * an accepted note-on one of twelve slots, keyed by note id, and a note-off must find that slot
 * before it sends anything. A note-off that the list refuses, or that has no list to go to, stays
 * owed and is offered again when a later block is processed. The tests call sendNoteEvent directly
 * and run blocks where owed note-offs matter.
 */
#include <gtest/gtest.h>

#include "plugin/parameter_ids.h"
#include "plugin/support/processor_host.h"

namespace {

using namespace rvl::plugin::testing;
namespace Id = rvl::plugin::ParameterId;

struct OnCase {
    float pitch;
    int16_t note;
    float velocity;
    float tuning;
    float sentVelocity;
};

TEST(NoteEventOutput, NoteOnCarriesTuningAndClampedVelocity)
{
    // Tuning is pitch minus note in cents, held to 120 either way: 60.3 against 60 gives 30, while
    // 58 against 60 would be -200 and is sent as -120. Velocity is held between 0.01 and 1; the
    // floor matters because MIDI reads a note-on with velocity 0 as a note-off.
    const OnCase cases[] = {
        {60.3f, 60, 0.5f, 30.0f, 0.5f},  {58.0f, 60, 0.5f, -120.0f, 0.5f}, {63.0f, 60, 0.5f, 120.0f, 0.5f},
        {60.0f, 60, 0.0f, 0.0f, 0.01f},  {60.0f, 60, 1.4f, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        // A fresh host for each case, since a note-on keeps its slot until its note-off and the
        // cases share id 9.
        ProcessorHost host;
        RecordingEventList list;
        NoteRecord r = makeNote(9, c.note, c.pitch, c.velocity, 3);
        host.processor->sendNoteEvent(noteOn(r, 17), &list);
        ASSERT_EQ(list.events.size(), 1u);
        const Event& e = list.events[0];
        EXPECT_EQ(e.type, Event::kNoteOnEvent);
        EXPECT_EQ(e.busIndex, 0);
        EXPECT_EQ(e.sampleOffset, 17);
        EXPECT_EQ(e.flags, Event::kIsLive);
        EXPECT_EQ(e.noteOn.channel, 3);
        EXPECT_EQ(e.noteOn.pitch, c.note);
        EXPECT_NEAR(e.noteOn.tuning, c.tuning, 1e-3f) << c.pitch;
        EXPECT_FLOAT_EQ(e.noteOn.velocity, c.sentVelocity);
        EXPECT_EQ(e.noteOn.length, 0);
        EXPECT_EQ(e.noteOn.noteId, 9);
    }
}

TEST(NoteEventOutput, NoteOffEndsTheNoteByItsIdOnce)
{
    ProcessorHost host;
    Processor& p = *host.processor;
    RecordingEventList list;
    const NoteRecord r = makeNote(5, 64, 64.4f, 0.7f, 2);
    p.sendNoteEvent(noteOn(r), &list);
    // Same key number as the sounding note but another id: matching by pitch would end note 5
    // here.
    p.sendNoteEvent(noteOff(makeNote(6, 64)), &list);
    EXPECT_EQ(list.events.size(), 1u) << "an unknown id sends nothing";
    p.sendNoteEvent(noteOff(r, 11), &list);
    ASSERT_EQ(list.events.size(), 2u);
    const Event& off = list.events[1];
    EXPECT_EQ(off.type, Event::kNoteOffEvent);
    EXPECT_EQ(off.sampleOffset, 11);
    EXPECT_EQ(off.noteOff.noteId, 5);
    EXPECT_EQ(off.noteOff.pitch, 64);
    EXPECT_EQ(off.noteOff.channel, 2);
    EXPECT_EQ(off.noteOff.velocity, 0.0f);
    EXPECT_EQ(off.noteOff.tuning, 0.0f);
    p.sendNoteEvent(noteOff(r), &list);
    EXPECT_EQ(list.events.size(), 2u) << "already ended";
}

TEST(NoteEventOutput, AtMostTwelveNotesSound)
{
    ProcessorHost host;
    Processor& p = *host.processor;
    RecordingEventList list;
    for (int32_t id = 1; id <= 13; ++id)
        p.sendNoteEvent(noteOn(makeNote(id, static_cast<int16_t>(50 + id))), &list);
    EXPECT_EQ(list.events.size(), 12u);
    p.sendNoteEvent(noteOff(makeNote(13, 63)), &list);
    EXPECT_EQ(list.events.size(), 12u) << "the dropped note's note-off finds no slot";
    // Ending note 1 brings the count to 13 and frees its slot, so note 14 becomes the fourteenth
    // event.
    p.sendNoteEvent(noteOff(makeNote(1, 51)), &list);
    p.sendNoteEvent(noteOn(makeNote(14, 70)), &list);
    EXPECT_EQ(list.events.size(), 14u) << "a freed slot takes the next note";
}

TEST(NoteEventOutput, RefusedAndMissingListsLeaveNoTraceOfANoteOn)
{
    ProcessorHost host;
    Processor& p = *host.processor;
    RecordingEventList refusing;
    refusing.refuseNoteOns = true;
    p.sendNoteEvent(noteOn(makeNote(1, 60)), &refusing);
    p.sendNoteEvent(noteOn(makeNote(2, 61)), nullptr);
    RecordingEventList list;
    p.sendNoteEvent(noteOff(makeNote(1, 60)), &list);
    p.sendNoteEvent(noteOff(makeNote(2, 61)), &list);
    EXPECT_TRUE(list.events.empty());
    // Twelve note-ons fit only if neither failed attempt kept a slot; one slot still taken would
    // leave 11 events.
    for (int32_t id = 3; id <= 14; ++id)
        p.sendNoteEvent(noteOn(makeNote(id, 62)), &list);
    EXPECT_EQ(list.events.size(), 12u) << "all twelve slots are still free";
}

TEST(NoteEventOutput, ARefusedNoteOffIsOfferedAgainAtEveryBlockStart)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    RecordingEventList list;
    const NoteRecord r = makeNote(21, 67);
    p.sendNoteEvent(noteOn(r), &list);

    list.refuseNoteOffs = true;
    // The offset 30 belongs to this attempt only; the accepted retry below arrives at sample 0 of
    // its own block.
    p.sendNoteEvent(noteOff(r, 30), &list);
    for (int i = 0; i < 3; ++i) {
        Block block(p, 32);
        block.events.refuseNoteOffs = true;
        block.run(p);
        EXPECT_TRUE(block.events.events.empty());
    }
    Block accepting(p, 32);
    accepting.run(p);
    const auto offs = accepting.noteEvents(Event::kNoteOffEvent);
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].sampleOffset, 0);
    EXPECT_EQ(offs[0].noteOff.noteId, 21);

    // Acceptance settles the debt, so a further block must not end the note a second time.
    Block after(p, 32);
    after.run(p);
    EXPECT_TRUE(after.noteEvents(Event::kNoteOffEvent).empty());
}

TEST(NoteEventOutput, NoteOffsWithoutAListStayOwed)
{
    ProcessorHost host;
    host.start();
    Processor& p = *host.processor;
    RecordingEventList list;
    const NoteRecord r = makeNote(8, 55);
    p.sendNoteEvent(noteOn(r), &list);
    p.sendNoteEvent(noteOff(r), nullptr);
    Block block(p, 8);
    block.run(p);
    EXPECT_EQ(block.noteEvents(Event::kNoteOffEvent).size(), 1u);
}

} // namespace
