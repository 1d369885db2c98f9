#include "engine/polyphonic_tracker.h"
#include "engine/note_output_stage.h"
#include "engine/velocity_curve.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace rvl {
namespace {

constexpr int32_t kNote = 60; // the semitone most tests drive
constexpr int32_t kIndex = kNote - kPolyLowestNote;

PredictionRecord frame(float probability, float onset = 0.0f, float level = 0.1f)
{
    // A value-initialized record acts as a restart, so an ordinary frame must carry a nonzero
    // generation.
    PredictionRecord r{};
    r.generation = 1;
    r.level = level;
    for (int32_t m = 0; m < kPolyNoteCount; ++m)
        r.pitch[m] = static_cast<float>(kPolyLowestNote + m);
    r.noteProbability[kIndex] = probability;
    r.onsetProbability[kIndex] = onset;
    return r;
}

std::optional<NoteRecord> find(const NoteList& list, int32_t note)
{
    for (uint64_t i = 0; i < list.count; ++i)
        if (list.notes[i].note == note)
            return list.notes[i];
    return std::nullopt;
}

struct Driver {
    PolyphonicTracker tracker;
    EngineSettings settings;
    int frames = 0;

    Driver() { settings.maximumPolyphony = 12; }

    NoteList step(const PredictionRecord& r)
    {
        ++frames;
        return tracker.update(r, settings);
    }
    NoteList step(float p, float onset = 0.0f) { return step(frame(p, onset)); }

    // Frame number at which the driven note first sounds, feeding `p` (onset only in frame 1).
    int confirmFrame(float p, float firstOnset)
    {
        // Counting starts at 1 on each call, on top of whatever state the tracker already holds.
        // The confirming frame is consumed too: after a result of 12, the next step is frame 13. A
        // note that stays silent for 40 frames gives -1.
        for (int f = 1; f <= 40; ++f)
            if (find(step(p, f == 1 ? firstOnset : 0.0f), kNote))
                return f;
        return -1;
    }
};

TEST(PolyphonicTracker, RestartRecordEndsEverythingButKeepsNoteIds)
{
    Driver d;
    EXPECT_EQ(d.confirmFrame(0.55f, 0.0f), 12);
    const int32_t firstId = find(d.step(0.55f), kNote)->noteId;
    // The restart goes straight to the tracker and silences the note in that very frame, without a
    // release phase.
    EXPECT_EQ(d.tracker.update(PredictionRecord{}, d.settings).count, 0u);
    // Cleared: the note has to be confirmed again from scratch, under a fresh id.
    EXPECT_EQ(d.confirmFrame(0.55f, 0.0f), 12);
    EXPECT_GT(find(d.step(0.55f), kNote)->noteId, firstId);
}

struct ConfirmCase {
    float probability;
    float onset;
    bool minimumDuration150;
    int expectedFrame;
};

TEST(PolyphonicTracker, NoteOnNeedsTwelveConfidentFramesOrSixStrongWithOnset)
{
    // A minimum duration of 150 ms amounts to 13 frames and outlasts both the 12-frame and the
    // 6-frame path, so both rows that use it expect 13. A probability of 0.45 does not confirm
    // even with a strong onset.
    const ConfirmCase cases[] = {
        {0.55f, 0.0f, false, 12},
        {0.65f, 0.0f, false, 12}, // strong but no onset: the long path
        {0.65f, 0.7f, false, 6},
        {0.55f, 0.7f, false, 12}, // onset but not strong
        {0.55f, 0.0f, true, 13},
        {0.65f, 0.7f, true, 13},
        {0.45f, 0.7f, false, -1},
    };
    for (const auto& c : cases) {
        Driver d;
        d.settings.minimumDurationOn = c.minimumDuration150 ? 1 : 0;
        d.settings.minimumDurationMs = 150;
        EXPECT_EQ(d.confirmFrame(c.probability, c.onset), c.expectedFrame)
            << c.probability << " onset " << c.onset << " min " << c.minimumDuration150;
    }
}

TEST(PolyphonicTracker, ShortGapKeepsNoteAndReleaseIsDatedBackToFirstQuietFrame)
{
    {   // confirmDelay 5: the release that starts at the eighth quiet frame ends there.
        // The note came on after 6 frames, so its release lasts 5. At the eighth quiet frame the
        // release is dated 7 frames back, which is already past 5, and the note stops at once.
        Driver d;
        ASSERT_EQ(d.confirmFrame(0.65f, 0.7f), 6);
        for (int q = 1; q <= 7; ++q)
            ASSERT_TRUE(find(d.step(0.1f), kNote)) << q;
        EXPECT_FALSE(find(d.step(0.1f), kNote));
    }
    {   // A gap of seven never ends the note.
        Driver d;
        ASSERT_EQ(d.confirmFrame(0.65f, 0.7f), 6);
        for (int q = 1; q <= 7; ++q)
            d.step(0.1f);
        for (int f = 0; f < 20; ++f)
            ASSERT_TRUE(find(d.step(0.55f), kNote));
    }
    {   // confirmDelay 11: four more frames, even though the probability recovers meanwhile.
        // Here the release lasts 11 frames. At the eighth quiet frame it is 7 frames old, the next
        // three make it 10, and the fourth reaches 11 and ends the note. A probability of 0.4 does
        // not stop a release that has begun.
        Driver d;
        ASSERT_EQ(d.confirmFrame(0.55f, 0.0f), 12);
        for (int q = 1; q <= 8; ++q)
            ASSERT_TRUE(find(d.step(0.1f), kNote)) << q;
        for (int f = 1; f <= 3; ++f)
            ASSERT_TRUE(find(d.step(0.4f), kNote)) << f;
        EXPECT_FALSE(find(d.step(0.4f), kNote));
    }
}

TEST(PolyphonicTracker, RecoveryEarlyInReleaseCancelsIt)
{
    Driver d;
    // The hold adds its 22 frames to the usual 8 quiet ones, giving 30.
    d.settings.holdMs = 250; // 22 frames: release threshold 30
    ASSERT_EQ(d.confirmFrame(0.65f, 0.7f), 6);
    for (int q = 1; q <= 29; ++q)
        ASSERT_TRUE(find(d.step(0.1f), kNote)) << q;
    // One frame at 0.35 is enough to start the quiet count over, although it is too weak to
    // confirm a note. Without that, the second run of quiet frames would end the note at its first
    // frame.
    ASSERT_TRUE(find(d.step(0.35f), kNote));
    for (int q = 1; q <= 29; ++q)
        ASSERT_TRUE(find(d.step(0.1f), kNote)) << q;
    // The 30th quiet frame starts the release dated 29 frames back, which has already run out.
    EXPECT_FALSE(find(d.step(0.1f), kNote));
}

TEST(PolyphonicTracker, FrameBelowGateIsSilentForEverySemitone)
{
    Driver d;
    d.settings.inputThreshold = 0.01f;
    for (int f = 0; f < 20; ++f)
        EXPECT_EQ(d.step(frame(0.99f, 0.99f, 0.009f)).count, 0u);
    // A non-finite threshold counts as the lowest gate.
    d.settings.inputThreshold = NAN;
    // The twenty gated frames left nothing behind: despite their probability of 0.99, confirmation
    // still takes the full 12 frames.
    EXPECT_EQ(d.confirmFrame(0.55f, 0.0f), 12);
}

TEST(PolyphonicTracker, ReattackWithoutMinimumDurationGivesNewIdOnce)
{
    Driver d;
    ASSERT_EQ(d.confirmFrame(0.55f, 0.0f), 12);
    const int32_t id = find(d.step(0.55f), kNote)->noteId; // frame 13
    for (int f = 14; f <= 20; ++f)
        d.step(0.55f);
    // Frame 21: note-on at 12 lies nine frames back, so the rise counts.
    auto hit = find(d.step(0.55f, 0.8f), kNote);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->retrigger, 1);
    const int32_t newId = hit->noteId;
    EXPECT_NE(newId, id);
    // A held onset, and a new rise within eight frames, repeat nothing.
    for (int f = 0; f < 3; ++f) {
        // These are frames 22 to 24. The retrigger flag lasts for one frame, while the new id
        // stays.
        hit = find(d.step(0.55f, 0.8f), kNote);
        EXPECT_EQ(hit->retrigger, 0);
        EXPECT_EQ(hit->noteId, newId);
    }
    // Frame 25 lets the onset fall so that frame 26 is a real rise. It comes only 5 frames after
    // the retrigger at 21, too soon to count.
    d.step(0.55f, 0.0f);
    hit = find(d.step(0.55f, 0.8f), kNote);
    EXPECT_EQ(hit->retrigger, 0);
    EXPECT_EQ(hit->noteId, newId);

    // With retrigger off nothing happens either.
    Driver off;
    off.settings.retrigger = 0;
    ASSERT_EQ(off.confirmFrame(0.55f, 0.0f), 12);
    const int32_t offId = find(off.step(0.55f), kNote)->noteId;
    // The onset then arrives at frame 31, 19 frames after the note-on, so spacing cannot be what
    // holds the retrigger back.
    for (int f = 14; f <= 30; ++f)
        off.step(0.55f);
    EXPECT_EQ(find(off.step(0.55f, 0.8f), kNote)->noteId, offId);
}

TEST(PolyphonicTracker, OnsetWithMinimumDurationEndsNoteAndConfirmsAgain)
{
    Driver d;
    d.settings.minimumDurationOn = 1;
    d.settings.minimumDurationMs = 50; // 5 frames
    ASSERT_EQ(d.confirmFrame(0.65f, 0.7f), 6); // confirmDelay 5
    const int32_t id = find(d.step(0.65f), kNote)->noteId;
    for (int f = 8; f <= 9; ++f)
        d.step(0.65f);
    // Frame 10, nine frames after the first onset: forced release, confirmation restarts.
    for (int f = 10; f <= 14; ++f) {
        // The old note keeps its id while its 5-frame release runs from frame 10 to 14. The onset
        // at 10 also counts as the first of six strong frames, so the new note is confirmed at 15,
        // just as the old one ends, and no silent frame lies between them.
        const auto n = find(d.step(0.65f, f == 10 ? 0.7f : 0.0f), kNote);
        ASSERT_TRUE(n) << f;
        EXPECT_EQ(n->noteId, id);
    }
    const auto again = find(d.step(0.65f), kNote); // frame 15
    ASSERT_TRUE(again);
    EXPECT_NE(again->noteId, id);
    EXPECT_EQ(again->newNote, 1);
    EXPECT_EQ(find(d.step(0.65f), kNote)->newNote, 0);
}

TEST(PolyphonicTracker, VoiceLimitKeepsMostProbableLowerFirstOrderedByPitch)
{
    struct Case {
        uint8_t maximumPolyphony;
        std::vector<int16_t> expected;
    };
    // Notes 50 and 55 tie at 0.7 behind 62 at 0.9. A limit of 2 keeps 62 and the lower of the tied
    // pair, then lists them by pitch as 50, 62. A limit of 0 works like 1.
    const Case cases[] = {{2, {50, 62}}, {0, {62}}, {1, {62}}, {40, {50, 55, 62}}};
    for (const auto& c : cases) {
        PolyphonicTracker tracker;
        EngineSettings settings;
        settings.maximumPolyphony = c.maximumPolyphony;
        PredictionRecord r = frame(0.0f);
        r.noteProbability[50 - kPolyLowestNote] = 0.7f;
        r.noteProbability[55 - kPolyLowestNote] = 0.7f;
        r.noteProbability[62 - kPolyLowestNote] = 0.9f;
        NoteList list;
        for (int f = 0; f < 12; ++f)
            list = tracker.update(r, settings);
        ASSERT_EQ(list.count, c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(list.notes[i].note, c.expected[i]);
        // The entry after the last note must be marked free, so the end of the list can be found
        // without the count.
        EXPECT_EQ(list.notes[list.count].noteId, kFreeNoteId);
    }
}

// An output note: from the frame of its note-on to the frame before its note-off; last 0: still
// on at the end.
struct ListedSpan {
    int16_t note;
    int first;
    int last;
};

struct VoiceCase {
    const char* name;
    uint8_t maximumPolyphony;
    // Sets this frame's probabilities and onsets (the record starts silent) and may change the
    // settings.
    void (*drive)(int frame, PredictionRecord& r, EngineSettings& s);
    std::vector<ListedSpan> expected;
    int frames = 70;
};

void setNote(PredictionRecord& r, int note, float probability, float onset = 0.0f)
{
    r.noteProbability[note - kPolyLowestNote] = probability;
    r.onsetProbability[note - kPolyLowestNote] = onset;
}

// `count` semitones from 60 up, confident for frames 1-40, whose order reverses every frame.
template <int count>
void crossing(int f, PredictionRecord& r, EngineSettings&)
{
    if (f > 40)
        return;
    const float step = 0.28f / (count - 1);
    for (int k = 0; k < count; ++k)
        setNote(r, 60 + k, f % 2 == 0 ? 0.6f + step * k : 0.88f - step * k);
}

// Sounding at `probability` in frames first..last, struck in the first.
void sound(int f, PredictionRecord& r, int note, float probability, int first, int last)
{
    if (f >= first && f <= last)
        setNote(r, note, probability, f == first ? 0.7f : 0.0f);
}

// A loud short note over a quieter pair that sounds on after it (61 and 62 stop at frames 80
// and 120).
void loudOverAQuieterPair(int f, PredictionRecord& r, EngineSettings&)
{
    sound(f, r, 60, 0.9f, 1, 30);
    sound(f, r, 61, 0.7f, 5, 80);
    sound(f, r, 62, 0.6f, 5, 120);
}

TEST(PolyphonicTracker, ASoundingNoteKeepsItsVoiceAndAFreedVoiceGoesToANoteLeftWithout)
{
    const VoiceCase cases[] = {
        // All start in frame 12, an even frame: the most probable then keep their voices until
        // their release ends in frame 52 (eleven frames after the first quiet one).
        {"eight crossing, six voices", 6, crossing<8>,
         {{62, 12, 51}, {63, 12, 51}, {64, 12, 51}, {65, 12, 51}, {66, 12, 51}, {67, 12, 51}}},
        {"three crossing, one voice", 1, crossing<3>, {{62, 12, 51}}},
        {"fourteen crossing, twelve voices", 12, crossing<14>,
         {{62, 12, 51}, {63, 12, 51}, {64, 12, 51}, {65, 12, 51}, {66, 12, 51}, {67, 12, 51},
          {68, 12, 51}, {69, 12, 51}, {70, 12, 51}, {71, 12, 51}, {72, 12, 51}, {73, 12, 51}}},
        // Struck in frame 20, confirmed in 25: 62 takes the weakest voice (50); 65 only ties 55,
        // which keeps its voice, and 64 is weaker still.
        {"a stronger new note takes the weakest voice", 2,
         [](int f, PredictionRecord& r, EngineSettings&) {
             setNote(r, 50, 0.7f);
             setNote(r, 55, 0.8f);
             if (f >= 20) {
                 const float onset = f == 20 ? 0.7f : 0.0f;
                 setNote(r, 62, 0.9f, onset);
                 setNote(r, 64, 0.6f, onset);
                 setNote(r, 65, 0.8f, onset);
             }
         },
         {{50, 12, 24}, {55, 12, 0}, {62, 25, 0}}},
        // 50 loses its voice to 62; when 62 ends (frame 47) the free voice stays free until 50 is
        // struck again (a re-attack in frame 60): let back in, it would be a second, late 50.
        {"a stolen note whose thief ends first waits for its next start", 1,
         [](int f, PredictionRecord& r, EngineSettings&) {
             setNote(r, 50, 0.7f, f == 60 ? 0.7f : 0.0f);
             if (f >= 20 && f < 40)
                 setNote(r, 62, 0.9f, f == 20 ? 0.7f : 0.0f);
         },
         {{50, 12, 24}, {50, 60, 0}, {62, 25, 46}}},
        // Lowered from 3 to 1 in frame 20, raised again in frame 30: the dropped notes stay out.
        {"a lowered limit drops the least probable", 3,
         [](int f, PredictionRecord& r, EngineSettings& s) {
             setNote(r, 50, 0.9f);
             setNote(r, 55, 0.7f);
             setNote(r, 62, 0.8f);
             s.maximumPolyphony = f >= 20 && f < 30 ? 1 : 3;
         },
         {{50, 12, 0}, {55, 12, 19}, {62, 12, 19}}},
        // 64 is confirmed in frame 10 with no voice left; 60's release ends in frame 38, and 64
        // takes the voice there for the rest of its length.
        {"a note that found no voice takes the one that frees", 1,
         [](int f, PredictionRecord& r, EngineSettings&) {
             sound(f, r, 60, 0.9f, 1, 30);
             sound(f, r, 64, 0.8f, 5, 200);
         },
         {{60, 6, 37}, {64, 38, 207}}, 230},
        {"a stronger note ending under two quieter ones, one voice", 1, loudOverAQuieterPair,
         {{60, 6, 37}, {61, 38, 87}, {62, 88, 127}}, 150},
        {"a stronger note ending under two quieter ones, two voices", 2, loudOverAQuieterPair,
         {{60, 6, 37}, {61, 10, 87}, {62, 38, 127}}, 150},
        // 60 ends in frame 38 as 67, struck in 33, is confirmed: the starting note goes first, and
        // 64, more probable but waiting, gets the voice 67 leaves in frame 78.
        {"a note starting as a voice frees goes before a waiting one", 1,
         [](int f, PredictionRecord& r, EngineSettings&) {
             sound(f, r, 60, 0.9f, 1, 30);
             sound(f, r, 64, 0.8f, 5, 120);
             sound(f, r, 67, 0.65f, 33, 70);
         },
         {{60, 6, 37}, {64, 78, 127}, {67, 38, 77}}, 150},
        // Eight notes struck together, 0.95 down to 0.6: the six most probable take the voices.
        // When 66 and 67 end, 61 and 60 take their voices; the other four keep theirs.
        {"eight notes on six voices, two of them ending", 6,
         [](int f, PredictionRecord& r, EngineSettings&) {
             for (int k = 0; k < 8; ++k)
                 sound(f, r, 60 + k, 0.6f + 0.05f * static_cast<float>(k), 1, k >= 6 ? 40 : 100);
         },
         {{60, 48, 107}, {61, 48, 107}, {62, 6, 107}, {63, 6, 107}, {64, 6, 107}, {65, 6, 107},
          {66, 6, 47}, {67, 6, 47}},
         130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolyphonicTracker tracker;
        NoteOutputStage output;
        EngineSettings settings;
        settings.maximumPolyphony = c.maximumPolyphony;
        std::vector<ListedSpan> spans;
        std::vector<int32_t> sounding; // output note ids with a note-on and no note-off yet
        const auto play = [&](const NoteList& list, int f) {
            NoteEventBuffer events;
            output.update(list, kAllPitchClasses, 0, events, kLowestRangeNote, kHighestRangeNote, true, true, 0,
                          nullptr);
            for (uint64_t i = 0; i < events.count; ++i) {
                const NoteEvent& e = events.events[i];
                if (e.type == kNoteOn) {
                    spans.push_back({e.note.note, f, 0});
                    sounding.push_back(e.note.noteId);
                    continue;
                }
                const auto on = std::find(sounding.begin(), sounding.end(), e.note.noteId);
                ASSERT_NE(on, sounding.end()) << "note-off without its note-on, frame " << f;
                sounding.erase(on);
                for (auto& span : spans)
                    if (span.note == e.note.note && span.last == 0)
                        span.last = f - 1;
            }
        };
        for (int f = 1; f <= c.frames; ++f) {
            PredictionRecord r = frame(0.0f);
            c.drive(f, r, settings);
            const NoteList list = tracker.update(r, settings);
            ASSERT_LE(list.count, effectiveMaximumPolyphony(settings)) << f;
            for (uint64_t i = 1; i < list.count; ++i)
                ASSERT_LT(list.notes[i - 1].note, list.notes[i].note) << f;
            play(list, f);
        }
        // What still sounds keeps last 0; the restart's empty list then ends every note.
        std::vector<ListedSpan> atEnd = spans;
        play(tracker.update(PredictionRecord{}, settings), c.frames + 1);
        EXPECT_TRUE(sounding.empty()) << sounding.size() << " note-ons without a note-off";
        std::sort(atEnd.begin(), atEnd.end(), [](const ListedSpan& a, const ListedSpan& b) {
            return a.note != b.note ? a.note < b.note : a.first < b.first;
        });
        EXPECT_EQ(atEnd.size(), c.expected.size());
        for (std::size_t i = 0; i < std::min(atEnd.size(), c.expected.size()); ++i) {
            EXPECT_EQ(atEnd[i].note, c.expected[i].note) << i;
            EXPECT_EQ(atEnd[i].first, c.expected[i].first) << atEnd[i].note;
            EXPECT_EQ(atEnd[i].last, c.expected[i].last) << atEnd[i].note;
        }
    }
}

TEST(PolyphonicTracker, OneVelocityPerFrameFromLevel)
{
    PolyphonicTracker tracker;
    EngineSettings settings;
    settings.maximumPolyphony = 12;
    settings.inputThreshold = 0.01f;
    PredictionRecord r = frame(0.0f, 0.0f, 0.05f);
    r.noteProbability[0] = 0.9f;
    r.noteProbability[30] = 0.55f;
    NoteList list;
    for (int f = 0; f < 12; ++f)
        list = tracker.update(r, settings);
    ASSERT_EQ(list.count, 2u);
    EXPECT_FLOAT_EQ(list.notes[0].velocity, velocityFromLevel(0.05f, 0.01f));
    EXPECT_FLOAT_EQ(list.notes[1].velocity, list.notes[0].velocity);
    EXPECT_FLOAT_EQ(list.notes[0].confidence, 0.9f);
    // With the gate at 0.01 the first term is 0.0398, so 0.25 is the level of full velocity. The
    // notes are already sounding, which shows that velocity follows the level after note-on too.
    r.level = 0.25f; // max(3.98 * gate, 0.25)
    list = tracker.update(r, settings);
    EXPECT_FLOAT_EQ(list.notes[0].velocity, 1.0f);
}

TEST(PolyphonicTracker, PitchIsSmoothedByStability)
{
    struct Case {
        uint8_t stability;
        float coefficient;
    };
    const Case cases[] = {{kStabilityOff, 1.0f}, {kStabilityLow, 0.47534f}, {kStabilityMedium, 0.30428f},
                          {kStabilityHigh, 0.20721f}, {7, 1.0f}};
    for (const auto& c : cases) {
        Driver d;
        d.settings.stability = c.stability;
        PredictionRecord r = frame(0.55f);
        r.pitch[kIndex] = 60.2f;
        NoteList list;
        for (int f = 0; f < 12; ++f)
            list = d.step(r);
        EXPECT_FLOAT_EQ(find(list, kNote)->pitch, 60.2f); // a note-on takes the pitch as it is
        // A step of -0.4 is scaled by the coefficient: medium stability moves the pitch by about
        // -0.122, to 60.078. The unknown setting 7 behaves like off and jumps straight to 59.8.
        r.pitch[kIndex] = 59.8f;
        const float expected = 60.2f + (59.8f - 60.2f) * c.coefficient;
        EXPECT_NEAR(find(d.step(r), kNote)->pitch, expected, 2e-5f) << int(c.stability);
    }
}

} // namespace
} // namespace rvl
