// The whole engine per second of audio, as a share of one core: monophonic mode, and polyphonic
// mode offline (the model runs on the calling thread) and in real time (the audio thread's side
// only; the worker thread runs the model). And the longest single monophonic processSample call,
// against the same engine with the checks against octave errors and notes left ringing switched
// off, on passages that make those checks work hardest.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "engine/embedded_model.h"
#include "engine/transcription_engine.h"
#include "engine/transcription_engine_state.h"
#include "tests/engine/support/model_fixtures.h"
#include "tools/transcribe/melody_synth.h"

namespace {

constexpr double kAudioSeconds = 4.0;

std::vector<float> melodyAudio(double rate)
{
    const auto melody = rvl::synth::makeMelody(3, 14, 45, 81);
    return rvl::synth::renderNotes(melody, rvl::synth::Timbre::Sawtooth, rate, kAudioSeconds);
}

// The embedded model when the build has one, else the fixture with the same interface.
rvl::ModelSessionSetup modelSetup()
{
    if (rvl::embeddedModel().size > 0)
        return rvl::defaultModelSessionSetup();
    return rvl::testing::fixtureSetup("fixed");
}

void runEngine(benchmark::State& state, bool polyphonic, bool offline)
{
    const double rate = static_cast<double>(state.range(0));
    const auto audio = melodyAudio(rate);
    rvl::TranscriptionEngine engine;
    if (!engine.configure(offline, rate, modelSetup())) {
        state.SkipWithError("configure failed");
        return;
    }
    rvl::EngineSettings settings;
    settings.polyphony = polyphonic ? 1 : 0;
    settings.maximumPolyphony = 6;
    settings.stability = rvl::kStabilityLow;
    rvl::NoteEventBuffer events;
    uint64_t produced = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < audio.size(); ++i) {
            engine.processSample(settings, static_cast<int32_t>(i & 511), events, audio[i]);
            produced += events.count;
        }
    }
    benchmark::DoNotOptimize(produced);
    // Percent of one core: elapsed time over audio time.
    state.counters["core_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) * kAudioSeconds / 100.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["model"] = rvl::embeddedModel().size > 0 ? 1 : 0;
}

void BM_EngineMonophonic(benchmark::State& state) { runEngine(state, false, false); }
void BM_EnginePolyphonicOffline(benchmark::State& state) { runEngine(state, true, true); }
void BM_EnginePolyphonicRealtimeAudioThread(benchmark::State& state) { runEngine(state, true, false); }

// A chromatic run up and down E2..E6 and back, played legato three times: every note stops and
// comes back, and each join is a change of pitch at a steady level.
std::vector<float> legatoRun(double rate)
{
    std::vector<rvl::synth::SynthNote> notes;
    double t = 0.1;
    for (int pass = 0; pass < 3; ++pass) {
        for (int step = 0; step <= 2 * (88 - 40); ++step) {
            const int note = step <= 88 - 40 ? 40 + step : 88 - (step - (88 - 40));
            notes.push_back({note, t, 0.1, 0.4f});
            t += 0.08;
        }
    }
    return rvl::synth::renderNotes(notes, rvl::synth::Timbre::Sawtooth, rate, t + 0.3);
}

// Plucked notes every 60 ms, each ringing on under the next ones, jumping by octaves, twelfths and
// smaller steps: every hop after an attack has many notes that stopped and may be played again.
std::vector<float> overlappingAttacks(double rate)
{
    const int steps[] = {12, -7, 19, -12, 5, -19, 24, -5, 7, -24, 1, 2};
    std::vector<rvl::synth::SynthNote> notes;
    int note = 52;
    double t = 0.1;
    for (int i = 0; i < 120; ++i) {
        notes.push_back({note, t, 0.6, 0.2f + 0.05f * static_cast<float>(i % 5)});
        note += steps[i % 12];
        if (note < 40 || note > 88)
            note -= 2 * steps[i % 12];
        t += 0.06;
    }
    return rvl::synth::renderNotes(notes, rvl::synth::Timbre::PluckedString, rate, t + 0.8);
}

// Each call's shortest time over the repetitions (what the call costs, without the machine's
// interruptions), and the longest of those.
class CallTimes {
public:
    explicit CallTimes(std::size_t calls) : shortest_(calls, std::numeric_limits<double>::infinity()) {}
    void note(std::size_t call, double seconds) { shortest_[call] = std::min(shortest_[call], seconds); }
    double longest() const { return *std::max_element(shortest_.begin(), shortest_.end()); }

private:
    std::vector<double> shortest_;
};

void runWorstCall(benchmark::State& state, const std::vector<float>& audio, double rate, uint8_t profile)
{
    rvl::TranscriptionEngine engines[2];
    rvl::EngineSettings settings;
    settings.maximumPolyphony = 6;
    settings.stability = rvl::kStabilityLow;
    settings.inputProfile = profile;
    rvl::NoteEventBuffer events;
    const auto run = [&](rvl::TranscriptionEngine& engine, CallTimes* times) {
        for (std::size_t i = 0; i < audio.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            engine.processSample(settings, static_cast<int32_t>(i & 511), events, audio[i]);
            const auto end = std::chrono::steady_clock::now();
            if (times != nullptr)
                times->note(i, std::chrono::duration<double>(end - start).count());
        }
    };
    // Two starts, each the same in every repetition: a freshly configured engine, and one reset
    // after a first pass (a reset keeps the pitch detector's windows, so the hops fall elsewhere
    // on the signal). A call's shortest time is taken within one start, never across the two.
    CallTimes times[2][2] = {{CallTimes(audio.size()), CallTimes(audio.size())},
                             {CallTimes(audio.size()), CallTimes(audio.size())}};
    int64_t repetition = 0;
    for (auto _ : state) {
        const int start = static_cast<int>(repetition++ % 2);
        for (int k = 0; k < 2; ++k) {
            if (!engines[k].configure(true, rate, modelSetup())) {
                state.SkipWithError("configure failed");
                return;
            }
            engines[k].state().octaveRules = k == 0;
            if (start == 1) {
                run(engines[k], nullptr);
                engines[k].reset();
            }
            run(engines[k], &times[start][k]);
        }
    }
    const double withRules = std::max(times[0][0].longest(), times[1][0].longest());
    const double without = std::max(times[0][1].longest(), times[1][1].longest());
    state.counters["worst_us"] = 1e6 * withRules;
    state.counters["worst_without_rules_us"] = 1e6 * without;
    state.counters["ratio"] = without > 0.0 ? withRules / without : 0.0;
}

void BM_WorstCallLegatoRun(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    runWorstCall(state, legatoRun(rate), rate, rvl::kProfileGeneral);
}

void BM_WorstCallOverlappingAttacks(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    runWorstCall(state, overlappingAttacks(rate), rate, rvl::kProfilePlucked);
}

BENCHMARK(BM_EngineMonophonic)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePolyphonicOffline)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePolyphonicRealtimeAudioThread)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
// Fixed repetitions, alternating between the two starts; a call's time is its shortest in one.
BENCHMARK(BM_WorstCallLegatoRun)->Arg(48000)->Arg(96000)->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstCallOverlappingAttacks)->Arg(48000)->Arg(96000)->Iterations(12)->Unit(benchmark::kMillisecond);

} // namespace
