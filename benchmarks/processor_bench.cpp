// process() per 512-sample block at 48 kHz, as a share of the block's real-time budget, in each
// detection mode, mono and stereo, with MIDI device out active. In polyphonic mode the model runs
// on the worker thread; what is measured here is the audio thread's own share.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "midi/backend.h"
#include "plugin/parameter_ids.h"
#include "plugin/processor.h"
#include "public.sdk/source/vst/hosting/eventlist.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 512;
constexpr double kBudgetSeconds = kBlock / kRate;

class SilentBackend : public rvl::midi::Backend {
public:
    rvl::midi::MidiOutStatus open() override { return rvl::midi::MidiOutStatus::Active; }
    bool send(uint8_t, uint8_t, uint8_t) override { return true; }
    void releaseAll() override {}
};

enum Mode { kMonophonic = 0, kPolyphonic = 1, kPercussion = 2 };

void BM_ProcessBlock(benchmark::State& state)
{
    const auto channels = static_cast<int32>(state.range(0));
    const auto mode = static_cast<Mode>(state.range(1));

    auto host = owned(new HostApplication());
    auto processor = owned(new rvl::plugin::Processor(std::make_unique<SilentBackend>()));
    processor->initialize(host);
    SpeakerArrangement arrangement = channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
    SpeakerArrangement outArrangement = arrangement;
    processor->setBusArrangements(&arrangement, 1, &outArrangement, 1);
    ProcessSetup setup{kRealtime, kSample32, kBlock, kRate};
    if (processor->setupProcessing(setup) != kResultOk) {
        state.SkipWithError("setupProcessing failed");
        return;
    }
    processor->setActive(true);
    processor->setProcessing(true);

    std::vector<std::vector<float>> in(static_cast<std::size_t>(channels), std::vector<float>(kBlock));
    std::vector<std::vector<float>> out(static_cast<std::size_t>(channels), std::vector<float>(kBlock));
    std::vector<float*> inPointers;
    std::vector<float*> outPointers;
    for (int32 c = 0; c < channels; ++c) {
        inPointers.push_back(in[static_cast<std::size_t>(c)].data());
        outPointers.push_back(out[static_cast<std::size_t>(c)].data());
    }
    AudioBusBuffers inBus{};
    inBus.numChannels = channels;
    inBus.channelBuffers32 = inPointers.data();
    AudioBusBuffers outBus{};
    outBus.numChannels = channels;
    outBus.channelBuffers32 = outPointers.data();

    ParameterChanges inputChanges;
    ParameterChanges outputChanges;
    EventList events(64);
    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = kBlock;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = &inputChanges;
    data.outputParameterChanges = &outputChanges;
    data.outputEvents = &events;

    int32 index = 0;
    if (mode == kPolyphonic)
        inputChanges.addParameterData(rvl::plugin::ParameterId::Polyphony, index)->addPoint(0, 1.0, index);
    if (mode == kPercussion)
        inputChanges.addParameterData(rvl::plugin::ParameterId::Percussion, index)->addPoint(0, 1.0, index);

    // A plucked-string-like tone: 220 Hz with a slow decay, restarted every 93 blocks (~1 s).
    constexpr std::size_t kCycleBlocks = 93;
    std::vector<float> tone(kCycleBlocks * kBlock);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        tone[i] = static_cast<float>(0.5 * std::exp(-2.0 * t) * std::sin(2.0 * M_PI * 220.0 * t));
    }
    std::size_t block = 0;
    auto fill = [&]() {
        const float* from = tone.data() + (block++ % kCycleBlocks) * kBlock;
        for (auto& channel : in)
            std::copy(from, from + kBlock, channel.begin());
    };

    // Warm up: settings taken over, notes started, the worker in its stride.
    for (int i = 0; i < 100; ++i) {
        fill();
        events.clear();
        outputChanges.clearQueue();
        processor->process(data);
        inputChanges.clearQueue();
    }

    // The host's share (copying the input, clearing its lists) is a small part of each iteration.
    double processSeconds = 0.0;
    for (auto _ : state) {
        fill();
        events.clear();
        outputChanges.clearQueue();
        const auto begin = std::chrono::steady_clock::now();
        processor->process(data);
        processSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        benchmark::DoNotOptimize(out[0][0]);
    }
    // process() alone, as a percentage of the time the block lasts
    state.counters["budget_pct"] = 100.0 * processSeconds / (static_cast<double>(state.iterations()) * kBudgetSeconds);

    processor->setProcessing(false);
    processor->setActive(false);
    processor->terminate();
}

BENCHMARK(BM_ProcessBlock)
    ->ArgNames({"channels", "mode"})
    ->ArgsProduct({{1, 2}, {kMonophonic, kPolyphonic, kPercussion}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
