/*
 * Feeds audio to a model in blocks and hands its prediction records back, each at the sample count
 * it is due. pushSample is the path of both: it gates the input, fills a block, queues it in one
 * ring and takes a due record from the other. A worker thread runs the model side, or pushSample
 * itself does when offline. A generation number ties blocks and records together, so a restart
 * only raises it and resets the counters. Silence, a full ring, or a missing or late record ends
 * in such a restart and in standby.
 */
#include "engine/polyphonic_runner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine_settings.h"

namespace rvl {

namespace {

constexpr double kStandbyAfter = 4.0;    // s below the gate
constexpr double kResultDeadline = 0.15; // s after the previous record's due sample
constexpr double kLateLimit = 0.05;      // s a record may arrive after its due sample
// The first record's delay without the resampler term, plus the deadline; normal, high quality.
constexpr double kFirstResultTimeout[2] = {0.425453514739229, 0.5415532879818594};
constexpr int kStaleRecordsPerCall = 4;

constexpr double kCutOffFraction = 0.9;     // of the model's Nyquist band, per ratio
constexpr double kTinyArgument = 1e-12;
constexpr double kPi = 3.14159265358979323846;
constexpr double kWindowHalfWidth = 32.0;   // taps

// An infinite threshold gives the lowest gate just as NaN does, not the highest; finite values are
// clamped.
float gateFor(float threshold)
{
    if (!std::isfinite(threshold))
        return kMinInputThreshold;
    return std::fmin(std::fmax(threshold, kMinInputThreshold), kMaxInputThreshold);
}

uint64_t samplesFor(double sampleRate, double seconds)
{
    return static_cast<uint64_t>(sampleRate * seconds);
}

// Samples of a host block are counted in a burst, so a record can seem late by up to a block. Zero
// or a negative size adds nothing, which also keeps a negative from turning into a huge unsigned
// count.
uint64_t hostBlockAllowance(int32_t hostBlockSamples)
{
    if (hostBlockSamples <= 0)
        return 0;
    // A longer block overruns the input ring anyway, so the allowance stops there.
    return static_cast<uint64_t>(std::min(hostBlockSamples, kLargestHostBlock));
}

} // namespace

std::unique_ptr<PolyphonicRunner> PolyphonicRunner::create(bool offline, double sampleRate)
{
    return create(offline, sampleRate, defaultModelSessionSetup());
}

std::unique_ptr<PolyphonicRunner> PolyphonicRunner::create(bool offline, double sampleRate,
                                                           const ModelSessionSetup& modelSetup,
                                                           int32_t hostBlockSamples)
{
    // alignas(64) on the class makes this an aligned allocation; a throwing constructor frees it.
    return std::unique_ptr<PolyphonicRunner>(new PolyphonicRunner(offline, sampleRate, modelSetup, hostBlockSamples));
}

// The limits are kept in samples: at 48 kHz with host blocks of 512, the deadline is 7200 + 512 =
// 7712 and the late limit 2400 + 512 = 2912.
PolyphonicRunner::PolyphonicRunner(bool offlineProcessing, double rate, const ModelSessionSetup& modelSetup,
                                   int32_t hostBlockSamples)
    : sampleRate(rate),
      offline(offlineProcessing),
      model(ModelSession::create(ExecutionProvider::CoreML, modelSetup)),
      ratio(rate / kModelSampleRate),
      quietLimit(samplesFor(rate, kStandbyAfter)),
      deadlineSamples(samplesFor(rate, kResultDeadline) + hostBlockAllowance(hostBlockSamples)),
      lateLimit(samplesFor(rate, kLateLimit) + hostBlockAllowance(hostBlockSamples)),
      firstResultLimit{samplesFor(rate, kFirstResultTimeout[0]) + hostBlockAllowance(hostBlockSamples),
                       samplesFor(rate, kFirstResultTimeout[1]) + hostBlockAllowance(hostBlockSamples)}
{
    designFilter();
    std::memset(history, 0, sizeof history);
    std::memset(blocks, 0, sizeof blocks);
    std::memset(results, 0, sizeof results);
    std::memset(&staging, 0, sizeof staging);
    startGeneration(0, 0);
    std::memset(outputs, 0, sizeof outputs);

    // Warm-up on the silent window; a provider that fails here already falls back to the CPU.
    model->run(window, outputs);

    // Started last, when the buffers are set up and the warm-up no longer uses the model.
    if (!offline)
        worker = std::thread([this] { workerLoop(); });
}

PolyphonicRunner::~PolyphonicRunner()
{
    // Relaxed is enough, as the flag carries no other data and the join does the synchronising.
    stopRequested.store(true, std::memory_order_relaxed);
    if (worker.joinable())
        worker.join();
}

void PolyphonicRunner::designFilter()
{
    const double b = kCutOffFraction / ratio;
    for (int32_t p = 0; p < kResamplerPhases; ++p) {
        float* taps = filterTable[p];
        for (int32_t j = 0; j < kResamplerTaps; ++j) {
            const double x = static_cast<double>(j - kResamplerCentreTap) - static_cast<double>(p) / kResamplerPhases;
            const double bx = b * x;
            // The sinc is 0/0 at its centre, which phase 0 hits exactly at the centre tap.
            const double s = std::fabs(bx) < kTinyArgument ? 1.0 : std::sin(kPi * bx) / (kPi * bx);
            // Raised cosine: 1 at x = 0, 0.5 at 16 taps, 0 at 32.
            const double w = 0.5 + 0.5 * std::cos(kPi * x / kWindowHalfWidth);
            taps[j] = static_cast<float>(s * b * w);
        }
        // Unit gain per phase: the float taps summed in double, divided in single precision.
        double sum = 0.0;
        for (int32_t j = 0; j < kResamplerTaps; ++j)
            sum += static_cast<double>(taps[j]);
        const float gain = static_cast<float>(sum);
        for (int32_t j = 0; j < kResamplerTaps; ++j)
            taps[j] = taps[j] / gain;
    }
}

void PolyphonicRunner::reset()
{
    restart();
}

void PolyphonicRunner::setHighQuality(uint8_t mode)
{
    // Any mode but 1 means normal, so highQuality stays a valid index into firstResultLimit.
    const uint8_t wanted = mode == 1 ? 1 : 0;
    if (wanted == highQuality)
        return;
    highQuality = wanted;
    restart();
}

bool PolyphonicRunner::isStandby() const
{
    return standby.load(std::memory_order_relaxed);
}

// Never empties a ring: the new generation makes both sides skip what is queued.
void PolyphonicRunner::restart()
{
    generation.fetch_add(1, std::memory_order_relaxed);
    blockFill = 0;
    samplesSinceStart = 0;
    lastDue = 0;
    quietSamples = 0;
    standby.store(true, std::memory_order_relaxed);
}

// Returning true with a zeroed record makes the restart visible to the caller of pushSample; reset
// and setHighQuality restart without one.
bool PolyphonicRunner::restartWithRecord(PredictionRecord& record)
{
    restart();
    std::memset(&record, 0, sizeof record);
    return true;
}

// The bound keeps the work per sample small; a longer queue is drained over several calls.
void PolyphonicRunner::discardResults(int maximum)
{
    uint64_t read = resultRead.value.load(std::memory_order_relaxed);
    for (int i = 0; i < maximum; ++i) {
        if (read == resultWrite.value.load(std::memory_order_acquire))
            return;
        read = (read + 1) % kResultRingSize;
        resultRead.value.store(read, std::memory_order_release);
    }
}

bool PolyphonicRunner::pushSample(PredictionRecord& record, float sample, float threshold)
{
    const float gate = gateFor(threshold);
    const float magnitude = std::fabs(sample);
    const bool quiet = magnitude < gate;

    if (standby.load(std::memory_order_relaxed)) {
        discardResults(kStaleRecordsPerCall);
        // samplesSinceStart stands still in standby, so due positions count from the sample that
        // wakes the runner, which is itself processed below.
        if (quiet)
            return false;
        standby.store(false, std::memory_order_relaxed);
    }

    // One sample at or above the gate starts the count again; at 48 kHz it takes 192000 quiet ones
    // in a row.
    quietSamples = quiet ? quietSamples + 1 : 0;
    if (quietSamples >= quietLimit)
        return restartWithRecord(record);

    const uint64_t current = generation.load(std::memory_order_relaxed);
    // The restart raises the generation, so an abandoned one triggers this only once.
    if (abandonedGeneration.load(std::memory_order_relaxed) == current)
        return restartWithRecord(record);

    ++samplesSinceStart;

    // Once failed is set, no audio is queued and no deadline runs, so absent records cause no
    // further restarts.
    if (!failed.load(std::memory_order_relaxed)) {
        // lastDue is 0 until a record of this generation is delivered. After one due at 10000,
        // with a deadline of 7200, sample 17201 is the first to count as missed.
        const bool missed = lastDue != 0 ? samplesSinceStart > lastDue + deadlineSamples
                                         : samplesSinceStart > firstResultLimit[highQuality];
        if (missed)
            return restartWithRecord(record);

        staging.samples[blockFill++] = sample;
        if (blockFill == kAudioBlockLength) {
            blockFill = 0;
            staging.generation = current;
            staging.highQuality = highQuality;
            const uint64_t write = blockWrite.value.load(std::memory_order_relaxed);
            const uint64_t next = (write + 1) % kBlockRingSize;
            // One slot stays empty, since equal indices mean an empty ring. When full, the block
            // is dropped and the gap in the audio forces a restart.
            if (next == blockRead.value.load(std::memory_order_acquire))
                return restartWithRecord(record);
            std::memcpy(&blocks[write], &staging, sizeof staging);
            // The release publishes the copied block; moving the index before the copy would
            // expose a half-written slot.
            blockWrite.value.store(next, std::memory_order_release);
            if (offline)
                processBlock();
        }
    }

    return deliver(record);
}

bool PolyphonicRunner::deliver(PredictionRecord& record)
{
    const uint64_t current = generation.load(std::memory_order_relaxed);
    uint64_t read = resultRead.value.load(std::memory_order_relaxed);
    int skipped = 0;
    // Six stale records take two calls: four are skipped now, two on the next sample, before a
    // current one is looked at.
    while (read != resultWrite.value.load(std::memory_order_acquire)) {
        const PredictionRecord& candidate = results[read];
        const uint64_t next = (read + 1) % kResultRingSize;
        if (candidate.generation != current) {
            read = next;
            resultRead.value.store(read, std::memory_order_release);
            if (++skipped == kStaleRecordsPerCall)
                return false;
            continue;
        }
        // A record that is early stays queued. This test also keeps the unsigned subtraction below
        // from wrapping.
        if (samplesSinceStart < candidate.dueSample)
            return false;
        if (samplesSinceStart - candidate.dueSample <= lateLimit) {
            std::memcpy(&record, &candidate, sizeof record);
            lastDue = candidate.dueSample;
            // Released only after the copy and the read of dueSample, because the slot may be
            // overwritten from here on.
            resultRead.value.store(next, std::memory_order_release);
            return true;
        }
        resultRead.value.store(next, std::memory_order_release);
        return restartWithRecord(record);
    }
    return false;
}

} // namespace rvl
