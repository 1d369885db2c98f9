// Cost of the monophonic detector per decimated sample and of one output-stage update.

#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/musical_tables.h"
#include "engine/note_output_stage.h"
#include "engine/pitch_detector.h"
#include "tests/engine/support/test_tones.h"

namespace {

using namespace rvl;

constexpr float kDecimatedRate = 12000.0f;

// Plucked notes across the range with a little noise, one note every half second.
std::vector<float> realisticSignal()
{
    // Stepping by 11 modulo 49 jumps about between notes 40 and 88 without repeating one in 24
    // steps: 40, 51, 62, 73, 84, 46 and so on. At 6000 samples each they make 144000 samples, or
    // 12 s.
    std::vector<float> x;
    uint32_t noise = 12345;
    for (int i = 0; i < 24; ++i) {
        test_tones::ToneShape s;
        s.frequency = test_tones::midiToFrequency(40 + (i * 11) % 49);
        s.sampleRate = kDecimatedRate;
        s.length = static_cast<std::size_t>(kDecimatedRate / 2);
        s.amplitude = 0.3;
        for (float v : test_tones::pluckedTone(s)) {
            // A linear congruential generator that relies on unsigned wrap-around; its fixed seed
            // gives the same signal in each run. The upper 24 bits divided by 2^24 lie in [0, 1),
            // so the added noise stays within 0.001 of zero.
            noise = noise * 1664525u + 1013904223u;
            x.push_back(v + 0.002f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f));
        }
    }
    return x;
}

// The costliest steady case: the top note as a sawtooth gives the most strong pulses per window.
std::vector<float> highSawtooth()
{
    // Note 88 is about 1318.5 Hz, so a period lasts only some nine samples at 12 kHz.
    test_tones::ToneShape s;
    s.frequency = test_tones::midiToFrequency(88);
    s.sampleRate = kDecimatedRate;
    s.length = static_cast<std::size_t>(kDecimatedRate * 4);
    return test_tones::sawtoothTone(s);
}

// The detector is built once and keeps its state while the signal loops, so the jump from the last
// sample back to the first is part of its input. The index check is timed too.
void runDetector(benchmark::State& state, const std::vector<float>& x)
{
    PitchDetector detector(80.40688323974609375, 1348.51025390625, kDecimatedRate, -40.0);
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.process(x[n]));
        if (++n == x.size())
            n = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PitchDetectorProcess(benchmark::State& state)
{
    runDetector(state, realisticSignal());
}
BENCHMARK(BM_PitchDetectorProcess);

void BM_PitchDetectorProcessTopNoteSawtooth(benchmark::State& state)
{
    runDetector(state, highSawtooth());
}
BENCHMARK(BM_PitchDetectorProcessTopNoteSawtooth);

// Only the fields set here differ from the empty record. Callers give the notes of two alternating
// lists different ids, so that they count as different notes.
NoteRecord detectedNote(int32_t id, int16_t note, float pitch)
{
    NoteRecord r = kEmptyNoteRecord;
    r.noteId = id;
    r.note = note;
    r.pitch = pitch;
    r.confidence = 0.8f;
    r.velocity = 0.6f;
    return r;
}

// Alternates between two lists so that every call ends and starts notes.
void runUpdates(benchmark::State& state, const NoteList& a, const NoteList& b, uint16_t mask,
                const ChordShape* chord)
{
    // The stage must outlive the loop, since an update works against the notes left by the one
    // before. The buffer is cleared each time and so holds the events of one update only.
    NoteOutputStage stage;
    NoteEventBuffer buffer;
    bool flip = false;
    for (auto _ : state) {
        buffer.clear();
        stage.update(flip ? a : b, mask, 0, buffer, 40, 88, true, true, 0, chord);
        benchmark::DoNotOptimize(buffer.count);
        flip = !flip;
    }
}

void BM_OutputStageChord(benchmark::State& state)
{
    // Mask 0xAB5 has bits 0, 2, 4, 5, 7, 9 and 11 set. Note 61 has pitch class 1, which is off,
    // while 67 has pitch class 7, which is on; the two lists thus cover both cases.
    NoteList a, b;
    a.append(detectedNote(1, 61, 61.2f)); // snapped in C major
    b.append(detectedNote(2, 67, 67.1f));
    runUpdates(state, a, b, 0xAB5, &ChordTable[13]); // five tones
}
BENCHMARK(BM_OutputStageChord);

void BM_OutputStageTwelveNotes(benchmark::State& state)
{
    NoteList a, b;
    // The lists hold 40, 43 up to 73 and 41, 44 up to 74, with ids 1 to 12 and 20 to 31. They
    // share neither a note nor an id, so no note carries over from one call to the next.
    for (int i = 0; i < 12; ++i) {
        a.append(detectedNote(i + 1, static_cast<int16_t>(40 + 3 * i), 40.0f + 3 * i));
        b.append(detectedNote(i + 20, static_cast<int16_t>(41 + 3 * i), 41.0f + 3 * i));
    }
    runUpdates(state, a, b, 0x0FFF, nullptr);
}
BENCHMARK(BM_OutputStageTwelveNotes);

void BM_OutputStageSteadyNote(benchmark::State& state)
{
    NoteList a;
    a.append(detectedNote(1, 60, 60.1f));
    // Both lists are the same one, so flipping changes nothing and the note is simply held after
    // the first update.
    runUpdates(state, a, a, 0x0FFF, nullptr);
}
BENCHMARK(BM_OutputStageSteadyNote);

} // namespace
