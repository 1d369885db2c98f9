// The learner as a drummer uses it: record twelve hits of each of five drums into slots 1 to 5,
// then play a pattern of new hits and check that each becomes the note of its own slot, on time.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "engine/percussion_learner.h"
#include "tests/engine/support/percussion_run.h"
#include "tests/engine/support/percussion_sounds.h"

namespace rvl {
namespace {

using test::Drum;
using test::DrumSynth;
using test::kDrums;
using test::PercussionRun;
using test::Track;

constexpr float kGate = 0.01f;              // -40 dB
constexpr double kNoiseFloor = 0.0007;      // about -63 dB rms
constexpr int kDrumCount = 5;
constexpr int kPatternHits = 150;
constexpr double kEarliestMs = -1.0;        // before onset + 32 ms
constexpr double kLatestMs = 5.0;           // after it

// Each hit of the pattern is recognised, mistaken or missed, so these three add up to
// kPatternHits. Spurious notes belong to no hit, and a late note is also counted as recognised or
// mistaken.
struct Tally {
    int recognised = 0;
    int mistaken = 0;
    int missed = 0;
    int spurious = 0;
    int late = 0;
};

// One learner and one synth serve the recording and the pattern, and all random choices are drawn
// from the synth's generator. With a fixed seed a run can be repeated.
class Performance {
public:
    Performance(double rate, uint32_t seed) : rate_(rate), run_(rate), synth_(rate, seed) {}

    Tally play();

private:
    int64_t samplesOf(double seconds) const { return static_cast<int64_t>(seconds * rate_); }
    void recordSlot(int slot, Drum drum);

    double rate_;
    PercussionRun run_;
    DrumSynth synth_;
};

// `start` counts from the beginning of the pattern track, not of the run. Slots start at 1 while
// kDrums starts at 0, hence the offsets by one below.
struct Hit {
    int64_t start;
    int slot;
};

// Twelve hits of one drum, with the spread of a real player: level, timing, the sound itself.
void Performance::recordSlot(int slot, Drum drum)
{
    PercussionRun& run = run_;
    DrumSynth& synth = synth_;
    const int64_t spacing = samplesOf(0.6);
    Track track(static_cast<std::size_t>(13 * spacing), kNoiseFloor, 100 + slot);
    std::uniform_real_distribution<double> gain(0.3, 1.0);
    // Neighbouring hits stay at least 0.6 - 0.12 = 0.48 s apart, enough for the 128 ms capture and
    // 50 ms of quiet. The last starts by 6.96 s of the 7.8 s track, so its capture fits too.
    std::uniform_int_distribution<int64_t> jitter(-samplesOf(0.06), samplesOf(0.06));
    for (int n = 0; n < 12; ++n)
        track.add(static_cast<std::size_t>(samplesOf(0.3) + n * spacing + jitter(synth.random())),
                  synth.hit(drum, gain(synth.random())));

    run.learner().startRecording(slot);
    run.feed(track.samples());
    ASSERT_EQ(run.lastLearnedSlot, slot) << test::drumName(drum) << ": " << run.learner().recordedExamples
                                         << " of 12 examples recorded";
    // Cleared so that the check for the next slot cannot pass on this slot's result.
    run.lastLearnedSlot = -1;
    // Like the processor: a newly learned slot is switched on.
    run.enableMask = static_cast<uint16_t>(run.enableMask | (1u << slot));
}

Tally Performance::play()
{
    PercussionRun& run = run_;
    DrumSynth& synth = synth_;
    run.gate = kGate;
    run.enableMask = 0;
    for (int d = 0; d < kDrumCount; ++d) {
        recordSlot(d + 1, kDrums[d]);
        // A failed ASSERT leaves only recordSlot, so play has to stop by itself.
        if (::testing::Test::HasFatalFailure())
            return {};
    }
    // Bits 1 to 5, one for each slot; bit 0 stays clear.
    EXPECT_EQ(run.learner().learnedSet.learnedMask, 0x003E);
    // Slots already learned are enabled while the later ones are recorded, and still those hits
    // may not sound.
    EXPECT_TRUE(run.events().empty());
    // The note-on comes at the sample that completes the 32 ms capture.
    const int64_t captureDelay = static_cast<int64_t>(std::ceil(512.0 * rate_ / 16000.0)) - 1;
    // At 48 kHz the capture delay is 1535 samples and the window for a note in time runs from -48
    // to 240 samples around it.
    const int64_t earliest = static_cast<int64_t>(kEarliestMs * rate_ / 1000.0);
    const int64_t latest = static_cast<int64_t>(kLatestMs * rate_ / 1000.0);

    // A pattern of new hits: any drum after any other, 170 to 320 ms apart, soft to loud.
    std::vector<Hit> hits;
    std::uniform_int_distribution<int> pick(0, kDrumCount - 1);
    std::uniform_int_distribution<int64_t> gap(samplesOf(0.17), samplesOf(0.32));
    std::uniform_real_distribution<double> gain(0.35, 1.0);
    int64_t at = samplesOf(0.2);
    for (int n = 0; n < kPatternHits; ++n) {
        hits.push_back({at, pick(synth.random()) + 1});
        at += gap(synth.random());
    }
    // The half second at the end lets the last hit finish its capture and its note.
    Track track(static_cast<std::size_t>(at + samplesOf(0.5)), kNoiseFloor, 7);
    for (const Hit& h : hits)
        track.add(static_cast<std::size_t>(h.start), synth.hit(kDrums[h.slot - 1], gain(synth.random())));

    run.clearEvents();
    // Track sample 0 is fed at this time; it turns the starts of the hits into run time.
    const int64_t origin = run.now();
    run.feed(track.samples());

    int confusion[kDrumCount + 1][kDrumCount + 2] = {}; // [played][heard], heard 0 = nothing
    // Sized after the feed, so each event has its flag. A note-on can then answer only one hit.
    std::vector<bool> claimed(run.events().size(), false);
    int recognised = 0;
    int mistaken = 0;
    int missed = 0;
    int late = 0;
    int64_t worstLateness = 0;
    int64_t worstEarliness = 0;
    for (const Hit& h : hits) {
        const int64_t ideal = origin + h.start + captureDelay;
        int heard = 0;
        for (std::size_t e = 0; e < run.events().size(); ++e) {
            const auto& timed = run.events()[e];
            if (timed.event.type != kNoteOn || claimed[e])
                continue;
            const int64_t offset = timed.sample - ideal;
            // Notes up to 20 ms after the ideal time are still matched, so one that comes after 5
            // ms counts as late and not as missed. Hits are at least 170 ms apart, so the window
            // cannot reach the next one.
            if (offset < earliest || offset > 4 * latest)
                continue;
            claimed[e] = true;
            // The note's channel is its slot number, so it can be compared with the slot of the
            // hit and index the table.
            heard = timed.event.note.channel;
            worstLateness = std::max(worstLateness, offset);
            worstEarliness = std::min(worstEarliness, offset);
            if (offset > latest)
                ++late;
            break;
        }
        ++confusion[h.slot][heard];
        if (heard == 0)
            ++missed;
        else if (heard == h.slot)
            ++recognised;
        else
            ++mistaken;
    }
    int spurious = 0;
    // Note-ons that no hit claimed, whether they came at the wrong time or as a second note for
    // one hit.
    for (std::size_t e = 0; e < run.events().size(); ++e)
        if (run.events()[e].event.type == kNoteOn && !claimed[e])
            ++spurious;

    std::printf("at %.0f Hz, %d hits: %d recognised (%.1f %%), %d mistaken (%.1f %%), %d missed, %d spurious notes\n",
                rate_, kPatternHits, recognised, 100.0 * recognised / kPatternHits, mistaken,
                100.0 * mistaken / kPatternHits, missed, spurious);
    std::printf("note-on timing against onset + 32 ms: %.2f ms to %.2f ms, %d later than %.1f ms\n",
                1000.0 * worstEarliness / rate_, 1000.0 * worstLateness / rate_, late, kLatestMs);
    std::printf("played \\ heard:  none");
    for (int d = 0; d < kDrumCount; ++d)
        std::printf(" %10s", test::drumName(kDrums[d]));
    std::printf("\n");
    for (int p = 1; p <= kDrumCount; ++p) {
        std::printf("%14s %5d", test::drumName(kDrums[p - 1]), confusion[p][0]);
        for (int h = 1; h <= kDrumCount; ++h)
            std::printf(" %10d", confusion[p][h]);
        std::printf("\n");
    }

    // The order has to follow the fields of Tally. They are all int, so swapped values would still
    // compile.
    return {recognised, mistaken, missed, spurious, late};
}

void expectMusicalResult(const Tally& t)
{
    // Integer division sets the limits for 150 hits: at least 142 recognised and at most 4
    // mistaken. Misses have no limit of their own, but the first line leaves room for no more than
    // 8.
    EXPECT_GE(t.recognised, kPatternHits * 95 / 100);
    EXPECT_LE(t.mistaken, kPatternHits * 3 / 100);
    EXPECT_EQ(t.spurious, 0);
    EXPECT_EQ(t.late, 0);
}

TEST(PercussionLearnerPerformance, LearnedDrumsBecomeTheirSlotsNotesOnTimeAt48kHz)
{
    expectMusicalResult(Performance(48000.0, 2026).play());
}

TEST(PercussionLearnerPerformance, LearnedDrumsBecomeTheirSlotsNotesOnTimeAt44k1Hz)
{
    // Here 2.75625 input samples make one capture sample, so captures do not end on a whole
    // multiple as they do at 48 and 96 kHz.
    expectMusicalResult(Performance(44100.0, 1912).play());
}

TEST(PercussionLearnerPerformance, LearnedDrumsBecomeTheirSlotsNotesOnTimeAt96kHz)
{
    expectMusicalResult(Performance(96000.0, 77).play());
}

} // namespace
} // namespace rvl
