#pragma once
// Carries the polyphonic path from the audio thread to the model and back: blocks of 256 host
// samples go to the worker through one ring, prediction records come back through another,
// each stamped with the input sample at which the audio thread hands it on.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/model_session.h"

namespace rvl {

constexpr int32_t kPolyNoteCount = 49;    // MIDI notes 40 to 88
constexpr int32_t kPolyLowestNote = 40;   // E2
constexpr int32_t kPolyFirstSemitone = 19; // model semitone of MIDI note 40
constexpr int32_t kAudioBlockLength = 256; // host samples
constexpr uint64_t kBlockRingSize = 256;
constexpr uint64_t kResultRingSize = 512;
// The longest host block the input ring takes whole while the worker takes nothing meanwhile
// (a partly filled block may be waiting): longer ones can overrun it in realtime processing.
constexpr int32_t kLargestHostBlock = static_cast<int32_t>(kBlockRingSize - 1) * kAudioBlockLength; // samples
constexpr int32_t kResamplerPhases = 512;
constexpr int32_t kResamplerTaps = 64;
constexpr int32_t kResamplerHistory = 128;
constexpr int32_t kResamplerCentreTap = 31;
constexpr int32_t kResamplerDelay = 32; // input samples
// The worker's geometry: each run reports kHopFrames frames followed by a margin of frames that
// the model still sees; every due time gets the processing allowance on top.
constexpr int32_t kNormalMarginFrames = 12;
constexpr int32_t kHighQualityMarginFrames = 22;
constexpr int32_t kHopFrames = 6;
constexpr double kProcessingAllowance = 0.075; // s
// 172 frames of 256 reach 188 samples past the window's end.
constexpr int32_t kFramesSpan = kModelFrames * kModelHop; // 44,032 model samples
constexpr int32_t kWindowShortfall = kFramesSpan - kModelInputLength;

struct AudioBlock {
    uint64_t generation;
    uint8_t highQuality;
    float samples[kAudioBlockLength];
};

struct PredictionRecord {
    uint64_t generation; // 0 only in the restart record
    uint64_t dueSample;
    float level;         // mean magnitude of the frame's model-rate samples
    float noteProbability[kPolyNoteCount];
    float onsetProbability[kPolyNoteCount];
    float pitch[kPolyNoteCount]; // fractional MIDI pitch
};

class alignas(64) PolyphonicRunner {
public:
    static std::unique_ptr<PolyphonicRunner> create(bool offline, double sampleRate);
    // `hostBlockSamples` is the host's largest block: the audio thread sees a whole block at
    // once, so a record the worker finishes during one block is handed on in the next one at the
    // earliest. Every lateness limit grows by that much.
    static std::unique_ptr<PolyphonicRunner> create(bool offline, double sampleRate,
                                                    const ModelSessionSetup& modelSetup,
                                                    int32_t hostBlockSamples = 0);
    ~PolyphonicRunner();
    PolyphonicRunner(const PolyphonicRunner&) = delete;
    PolyphonicRunner& operator=(const PolyphonicRunner&) = delete;

    // Audio thread.
    void reset();
    void setHighQuality(uint8_t mode);
    bool isStandby() const;
    // True when `record` was written: a prediction due at this sample, or the restart record
    // (all zero) after which tracking starts over.
    bool pushSample(PredictionRecord& record, float sample, float threshold);

    // Worker side: the worker thread's step, or the audio thread's in offline processing.
    // False when no block was waiting.
    bool processBlock();

private:
    PolyphonicRunner(bool offline, double sampleRate, const ModelSessionSetup& modelSetup,
                     int32_t hostBlockSamples);

    // Each ring index alone on a cache line, so the two threads never share one.
    struct alignas(64) RingIndex {
        std::atomic<uint64_t> value{0};
    };
    static_assert(sizeof(RingIndex) == 64, "a ring index fills its cache line");

    void designFilter();
    void restart();
    bool restartWithRecord(PredictionRecord& record);
    bool deliver(PredictionRecord& record);
    void discardResults(int maximum);

    void workerLoop();
    void startGeneration(uint64_t blockGeneration, uint8_t blockHighQuality);
    bool resample(float input, float& output);
    void runInference();

    const double sampleRate;
    const bool offline;
    std::unique_ptr<ModelSession> model;
    float filterTable[kResamplerPhases][kResamplerTaps];
    float history[kResamplerHistory];
    double ratio;
    double nextOutputTime = 0.0;
    uint64_t inputCount = 0;

    AudioBlock blocks[kBlockRingSize];
    RingIndex blockWrite;
    RingIndex blockRead;
    PredictionRecord results[kResultRingSize];
    RingIndex resultWrite;
    RingIndex resultRead;

    AudioBlock staging;
    int32_t blockFill = 0;
    uint8_t highQuality = 0;
    uint64_t samplesSinceStart = 0;
    uint64_t lastDue = 0;
    uint64_t quietSamples = 0;
    // Plain counters and flags between the threads: the rings' release and acquire order the
    // data; a stale value only means one more block is processed and then skipped.
    std::atomic<uint64_t> generation{1};
    std::atomic<uint64_t> abandonedGeneration{0};
    std::atomic<bool> standby{true};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> failed{false};
    std::thread worker;

    // Limits in host samples, fixed by the sample rate and the host's block.
    uint64_t quietLimit;
    uint64_t deadlineSamples;
    uint64_t lateLimit;
    uint64_t firstResultLimit[2];

    // Worker state.
    uint64_t workerGeneration = 0;
    uint64_t windowOrigin = 0;
    int32_t marginFrames = 0;
    int32_t hopFrames = 0;
    double processingAllowance = 0.0;
    float window[kModelInputLength];
    float outputs[kModelOutputLength];
    int32_t windowWriteIndex = 0;
};

} // namespace rvl
