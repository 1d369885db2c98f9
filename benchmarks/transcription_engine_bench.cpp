// The whole engine per second of audio, as a share of one core: monophonic mode, and polyphonic
// mode offline (the model runs on the calling thread) and in real time (the audio thread's side
// only; the worker thread runs the model).

#include <benchmark/benchmark.h>

#include <vector>

#include "engine/embedded_model.h"
#include "engine/transcription_engine.h"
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

BENCHMARK(BM_EngineMonophonic)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePolyphonicOffline)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePolyphonicRealtimeAudioThread)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

} // namespace
