// Polyphonic mode with the real model behind a host that hands over its audio in large blocks,
// paced at real time: the notes must be those of offline processing, at most one block later.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "engine/embedded_model.h"
#include "engine/transcription_engine.h"
#include "tools/transcribe/melody_synth.h"

namespace rvl {
namespace {

struct TimedEvent {
    bool on;
    int32_t note;
    uint64_t sample; // from the start of the passage
};

EngineSettings polyphonicSettings()
{
    EngineSettings s;
    s.polyphony = 1;
    s.maximumPolyphony = 6;
    s.stability = kStabilityLow;
    s.velocity = 0;
    return s;
}

// Three notes that overlap, then silence long enough for every note to end.
std::vector<float> passage(double rate)
{
    const std::vector<synth::SynthNote> notes = {{55, 0.3, 0.9, 0.4f}, {62, 0.8, 0.7, 0.4f}, {67, 1.3, 0.6, 0.4f}};
    return synth::renderNotes(notes, synth::Timbre::Sawtooth, rate, 2.8);
}

// Feeds the samples in host blocks; with `paced` each block is handed over no earlier than its
// start in real time, as a host's audio thread does.
std::vector<TimedEvent> run(TranscriptionEngine& engine, const std::vector<float>& samples, double rate,
                            int32_t block, bool paced)
{
    const EngineSettings settings = polyphonicSettings();
    std::vector<TimedEvent> events;
    NoteEventBuffer buffer;
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t start = 0; start < samples.size(); start += static_cast<std::size_t>(block)) {
        if (paced)
            std::this_thread::sleep_until(started + std::chrono::duration<double>(static_cast<double>(start) / rate));
        const std::size_t end = std::min(samples.size(), start + static_cast<std::size_t>(block));
        for (std::size_t i = start; i < end; ++i) {
            engine.processSample(settings, static_cast<int32_t>(i - start), buffer, samples[i]);
            for (uint64_t k = 0; k < buffer.count; ++k) {
                const NoteEvent& e = buffer.events[k];
                events.push_back({e.type == kNoteOn, e.note.note, start + static_cast<uint64_t>(e.sampleOffset)});
            }
        }
    }
    return events;
}

TEST(TranscriptionEngineHostBlock, LargeRealtimeBlocksGiveTheOfflineNotesAtMostOneBlockLater)
{
    if (embeddedModel().size == 0)
        GTEST_SKIP() << "this build has no polyphonic model";
    struct Case {
        double rate;
        int32_t block;
    };
    for (const Case& c : {Case{44100.0, 8192}, Case{48000.0, 8192}, Case{88200.0, 16384}, Case{96000.0, 16384}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, blocks of " << c.block);
        const std::vector<float> samples = passage(c.rate);

        TranscriptionEngine offline;
        ASSERT_TRUE(offline.configure(true, c.rate, c.block));
        const std::vector<TimedEvent> expected = run(offline, samples, c.rate, c.block, false);
        TranscriptionEngine realtime;
        ASSERT_TRUE(realtime.configure(false, c.rate, c.block));
        const std::vector<TimedEvent> played = run(realtime, samples, c.rate, c.block, true);

        int onsOffline = 0;
        for (const auto& e : expected)
            onsOffline += e.on ? 1 : 0;
        int ons = 0;
        for (const auto& e : played)
            ons += e.on ? 1 : 0;
        std::printf("[ MEASURE  ] %6.0f Hz, blocks of %5d: %d note-ons offline, %d in real time\n", c.rate, c.block,
                    onsOffline, ons);
        ASSERT_GE(onsOffline, 3) << "the passage's notes are found offline";

        ASSERT_EQ(played.size(), expected.size());
        for (std::size_t i = 0; i < played.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(played[i].on, expected[i].on);
            EXPECT_EQ(played[i].note, expected[i].note);
            EXPECT_GE(played[i].sample, expected[i].sample);
            EXPECT_LE(played[i].sample, expected[i].sample + static_cast<uint64_t>(c.block));
        }
        std::map<int32_t, int> sounding;
        for (const auto& e : played)
            sounding[e.note] += e.on ? 1 : -1;
        for (const auto& [note, count] : sounding)
            EXPECT_EQ(count, 0) << "note " << note << " has no note-off";
    }
}

} // namespace
} // namespace rvl
