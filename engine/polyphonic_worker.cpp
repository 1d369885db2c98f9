// The worker side of the polyphonic runner: resampling to the model rate, the sliding model
// window, inference and the prediction records. Runs on the worker thread, or on the audio
// thread in offline processing.
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/polyphonic_runner.h"

namespace rvl {

namespace {

constexpr float kSilence = 1e-7f;
constexpr float kLevelScale = 0.00390625f; // 1 / 256
constexpr int32_t kContourFirstBin = 3 * kPolyFirstSemitone; // 57
constexpr auto kIdleSleep = std::chrono::milliseconds(5);
constexpr auto kStandbySleep = std::chrono::milliseconds(25);

// Halves away from zero.
uint64_t roundToSample(double x)
{
    return static_cast<uint64_t>(std::round(x));
}

} // namespace

// Takes waiting blocks without pausing and sleeps only once the ring is empty, so a stop request
// is noticed after at most one block or one sleep.
void PolyphonicRunner::workerLoop()
{
    while (!stopRequested.load(std::memory_order_relaxed)) {
        if (!processBlock())
            std::this_thread::sleep_for(standby.load(std::memory_order_relaxed) ? kStandbySleep : kIdleSleep);
    }
}

// Starts a stream from silence. The write index begins marginFrames + hopFrames hops before
// kFramesSpan, so the first inference runs on a window whose older part is zeros instead of
// waiting for a full window of audio.
void PolyphonicRunner::startGeneration(uint64_t blockGeneration, uint8_t blockHighQuality)
{
    workerGeneration = blockGeneration;
    marginFrames = blockHighQuality == 1 ? kHighQualityMarginFrames : kNormalMarginFrames;
    hopFrames = kHopFrames;
    processingAllowance = kProcessingAllowance;
    std::memset(history, 0, sizeof history);
    nextOutputTime = 0.0;
    inputCount = 0;
    std::memset(window, 0, sizeof window);
    windowWriteIndex = kFramesSpan - (marginFrames + hopFrames) * kModelHop;
    windowOrigin = 0;
}

// Takes one input and yields at most one output, so ratio, the input samples per output, has to be
// at least 1. With a ratio of 2.5, outputs come at inputs 0, 3, 5 and 8. Each is a weighted sum of
// inputs around a point kResamplerDelay earlier, which leaves room for taps on the later side of
// that point.
bool PolyphonicRunner::resample(float input, float& output)
{
    history[inputCount % kResamplerHistory] = input;
    if (static_cast<double>(inputCount) < nextOutputTime) {
        ++inputCount;
        return false;
    }
    const double u = nextOutputTime - kResamplerDelay;
    const double floorU = std::floor(u);
    const int64_t k = static_cast<int64_t>(floorU);
    int32_t phase = static_cast<int32_t>((u - floorU) * kResamplerPhases);
    // For a tiny negative u the difference u - floorU rounds to 1.0, which would select a row past
    // the end of the table.
    phase = phase < 0 ? 0 : (phase >= kResamplerPhases ? kResamplerPhases - 1 : phase);
    const float* taps = filterTable[phase];
    float sum = 0.0f;
    for (int32_t j = 0; j < kResamplerTaps; ++j) {
        const int64_t index = k + j - kResamplerCentreTap;
        // Inputs before the generation's first sample are silence.
        if (index >= 0)
            sum += taps[j] * history[static_cast<uint64_t>(index) % kResamplerHistory];
    }
    output = sum;
    nextOutputTime += ratio;
    ++inputCount;
    return true;
}

// Returns false only when the ring is empty; a stale block still counts as work. The block is
// copied out before the release store gives its slot back to the producer.
bool PolyphonicRunner::processBlock()
{
    const uint64_t read = blockRead.value.load(std::memory_order_relaxed);
    if (read == blockWrite.value.load(std::memory_order_acquire))
        return false;
    AudioBlock block;
    std::memcpy(&block, &blocks[read], sizeof block);
    blockRead.value.store((read + 1) % kBlockRingSize, std::memory_order_release);

    if (failed.load(std::memory_order_relaxed) || block.generation != generation.load(std::memory_order_relaxed))
        return true;
    if (block.generation != workerGeneration)
        startGeneration(block.generation, block.highQuality);

    for (int32_t i = 0; i < kAudioBlockLength; ++i) {
        float modelSample = 0.0f;
        if (!resample(block.samples[i], modelSample))
            continue;
        window[windowWriteIndex++] = modelSample;
        if (windowWriteIndex < kModelInputLength)
            continue;
        try {
            runInference();
        } catch (...) {
            // While failed is set, processBlock() still takes blocks off the ring but drops them
            // before resampling.
            failed.store(true, std::memory_order_relaxed);
            abandonedGeneration.store(workerGeneration, std::memory_order_relaxed);
            return true;
        }
        if (generation.load(std::memory_order_relaxed) != workerGeneration)
            return true;
    }
    return true;
}

void PolyphonicRunner::runInference()
{
    bool silent = true;
    for (float s : window) {
        // Written as a negation so that NaN counts as sound and reaches the model instead of
        // passing for silence.
        if (!(std::fabs(s) < kSilence)) {
            silent = false;
            break;
        }
    }
    if (silent)
        std::memset(outputs, 0, sizeof outputs);
    else
        model->run(window, outputs);

    // The generation can change while the model runs, and the results then belong to an ended
    // stream. The window stays unshifted because processBlock() leaves as well and
    // startGeneration() rebuilds it before the next sample is written.
    if (generation.load(std::memory_order_relaxed) != workerGeneration)
        return;

    const int32_t reported = hopFrames + marginFrames;
    const double leadTime = static_cast<double>(reported * kModelHop - kWindowShortfall) / kModelSampleRate;
    for (int32_t j = 0; j < hopFrames; ++j) {
        // The newest marginFrames frames wait until later audio surrounds them. With a hop of 2
        // and a margin of 3, the fifth and fourth frames from the end are reported, and the next
        // window, slid by two frames, continues with the two after them.
        const int32_t f = kModelFrames - reported + j;
        PredictionRecord record;
        std::memset(&record, 0, sizeof record);
        record.generation = workerGeneration;
        // windowOrigin grows by hopFrames hops per window, so this offset also advances by one hop
        // from the last frame of a window to the first of the next.
        const double offset = static_cast<double>(windowOrigin + static_cast<uint64_t>(kModelHop) * j) / kModelSampleRate;
        record.dueSample = roundToSample((leadTime + processingAllowance + offset) * sampleRate) + kResamplerDelay;

        float level = 0.0f;
        const float* frameSamples = window + f * kModelHop;
        for (int32_t i = 0; i < kModelHop; ++i)
            level += std::fabs(frameSamples[i]);
        record.level = level * kLevelScale;

        const float* activity = outputs + kModelActivityOffset + f * kModelSemitones + kPolyFirstSemitone;
        const float* onsets = outputs + kModelOnsetOffset + f * kModelSemitones + kPolyFirstSemitone;
        const float* contour = outputs + kModelContourOffset + f * kModelContourBins + kContourFirstBin;
        for (int32_t m = 0; m < kPolyNoteCount; ++m) {
            record.noteProbability[m] = activity[m];
            record.onsetProbability[m] = onsets[m];
            // Leaves through the catch in processBlock(); records of earlier frames in this loop
            // are already published.
            if (!std::isfinite(activity[m]) || !std::isfinite(onsets[m]))
                throw std::runtime_error("Non-finite polyphonic prediction");
            // Ties go to the centre bin first, then to the lower bin.
            const float* c = contour + 3 * m;
            // The three bins of a semitone lie a third of a semitone apart. Values of 0.2, 0.5 and
            // 0.7 select bin 2 and give the note number plus 1/3.
            int32_t o = c[0] > c[1] ? 0 : 1;
            if (c[2] > c[o])
                o = 2;
            record.pitch[m] = static_cast<float>(o - 1) / 3.0f + static_cast<float>(kPolyLowestNote + m);
        }

        const uint64_t write = resultWrite.value.load(std::memory_order_relaxed);
        // One slot stays unused so that equal indices can only mean empty. When the ring is full
        // the generation is abandoned, and unread records are not overwritten.
        const uint64_t next = (write + 1) % kResultRingSize;
        if (next == resultRead.value.load(std::memory_order_acquire)) {
            abandonedGeneration.store(workerGeneration, std::memory_order_relaxed);
            break;
        }
        std::memcpy(&results[write], &record, sizeof record);
        // Stored after the copy, so a reader that acquires the new index sees the complete record.
        resultWrite.value.store(next, std::memory_order_release);
    }

    const int32_t shift = hopFrames * kModelHop;
    std::memmove(window, window + shift, sizeof(float) * static_cast<std::size_t>(kModelInputLength - shift));
    windowWriteIndex = kModelInputLength - shift;
    windowOrigin += static_cast<uint64_t>(shift);
}

} // namespace rvl
