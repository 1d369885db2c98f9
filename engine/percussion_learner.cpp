/*
 * Turns a stream of input samples into percussion notes, or into the examples of a slot being
 * recorded. processSample drives it all: it expires old notes, updates the envelopes and, while
 * captureIndex is negative, waits for an onset. After one, captureStep fills the capture buffer
 * and extractFeatures reduces it to a vector. recordingSlot then decides whether learn keeps that
 * vector or match and startNote act on it. Examples gather in the pending buffers and reach
 * learnedSet only with the twelfth hit. configure must run before the first sample, because the
 * window, twiddles, band table and envelope coefficients start at zero.
 */
#include "engine/percussion_learner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/engine_settings.h"

namespace rvl {

namespace {

constexpr double kFastEnvelopeSeconds = 0.001;
constexpr double kSlowEnvelopeSeconds = 0.03;
constexpr double kRefractorySeconds = 0.08;
constexpr double kQuietSeconds = 0.05;      // before a recording takes the next hit
constexpr double kNoteSeconds = 0.05;
constexpr float kRearmSlowRatio = 1.1f;     // fast below this times slow re-arms
constexpr float kRearmGateRatio = 0.5f;     // ... and below this times the gate
constexpr float kOnsetSlowRatio = 1.8f;     // fast above this times slow is an attack
constexpr float kQuietStartLevel = 0.0001f; // a recording may start at once below this
constexpr std::size_t kRecordingCaptureLength = kPercussionAudioLength;
// A match is decided after 512 capture samples, so a note comes about 32 ms after its onset. A
// recording fills all 2048 samples, or 128 ms.
constexpr std::size_t kMatchingCaptureLength = kFeatureWindowLength;
constexpr std::size_t kQuarterLength = kFeatureWindowLength / 4;
// Must stay the base-2 logarithm of kFeatureWindowLength, or the bit reversal puts samples in the
// wrong places.
constexpr std::size_t kFftBits = 9; // 512 points
constexpr double kMelScale = 2595.0;
constexpr double kMelBreakHz = 700.0;
constexpr double kMelOf8000Hz = 2840.023046708319;
constexpr float kFeatureFloor = 1e-20f; // keeps silence from dividing by zero
constexpr float kQuarterWeight = 0.5f;
// Stands for "no candidate yet". Two plausible vectors of non-negative values are at most about
// 2.6 apart in squared distance, so no real mean comes near it.
constexpr float kNoDistance = 100.0f;
constexpr float kMaxMatchDistance = 0.45f;
constexpr float kMinMatchMargin = 0.015f;
constexpr int16_t kPercussionBaseNote = 60;
constexpr int16_t kSemitonesPerOctave = 12;
constexpr float kMinPercussionVelocity = 0.01f;
constexpr float kFixedVelocity = 100.0f / 127.0f;
constexpr int32_t kFirstSlot = 1;
constexpr int32_t kLastSlot = 11;
constexpr int32_t kSlotCount = static_cast<int32_t>(kPercussionSlots);
constexpr double kPreviewLength = static_cast<double>(kPercussionAudioLength);
constexpr double kPreviewFadeSamples = 80.0; // capture samples, 5 ms
constexpr int32_t kPreviewLastIndex = static_cast<int32_t>(kPercussionAudioLength) - 1;
constexpr double kPi = 3.14159265358979323846;
// Below this a float is subnormal: far under any gate, and slow to compute with on x86.
constexpr float kSmallestNormal = std::numeric_limits<float>::min();

uint32_t reverseBits(uint32_t value, std::size_t bits)
{
    uint32_t reversed = 0;
    for (std::size_t b = 0; b < bits; ++b) {
        reversed = (reversed << 1) | (value & 1u);
        value >>= 1;
    }
    return reversed;
}

ComplexFloat multiply(ComplexFloat a, ComplexFloat b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

bool isSlotNumber(int32_t slot)
{
    return slot >= kFirstSlot && slot <= kLastSlot;
}

bool hasBit(uint32_t mask, int32_t bit)
{
    return ((mask >> bit) & 1u) != 0;
}

} // namespace

PercussionLearner::PercussionLearner()
{
    for (auto& note : soundingNotes)
        note = kEmptyNoteRecord;
}

void PercussionLearner::configure(double rate)
{
    sampleRate = rate;
    // At 48000 Hz the fast envelope covers about 63 percent of a step in 48 samples and the slow
    // one in 1440. That gap is what makes an attack stand out from a steady sound.
    fastCoefficient = std::exp(-1.0f / static_cast<float>(kFastEnvelopeSeconds * rate));
    slowCoefficient = std::exp(-1.0f / static_cast<float>(kSlowEnvelopeSeconds * rate));

    // Half a Hann window falling from 1 to 0, so the attack weighs most.
    const double last = static_cast<double>(kFeatureWindowLength - 1);
    for (std::size_t i = 0; i < kFeatureWindowLength; ++i)
        window[i] = static_cast<float>(0.5 + 0.5 * std::cos(kPi * static_cast<double>(i) / last));

    for (std::size_t k = 0; k < kFeatureWindowLength / 2; ++k) {
        const float angle = static_cast<float>(-2.0 * kPi * static_cast<double>(k)
                                               / static_cast<double>(kFeatureWindowLength));
        twiddles[k] = {std::cos(angle), std::sin(angle)};
    }

    const double binHz = kPercussionCaptureRate / static_cast<double>(kFeatureWindowLength);
    const int32_t lastBand = static_cast<int32_t>(kMelBands) - 1;
    for (std::size_t k = 0; k + 1 < kFeatureBins; ++k) {
        const double hz = static_cast<double>(k) * binHz;
        // Bins are 31.25 Hz apart. Bin 32 at 1000 Hz lies at about 1000 mel, and 20 * 1000 / 2840
        // = 7.04 puts it in band 7. Bin 256 at 8000 Hz would come out as band 20, one too many, so
        // it is set separately.
        const double band = static_cast<double>(kMelBands) * kMelScale * std::log10(1.0 + hz / kMelBreakHz)
            / kMelOf8000Hz;
        bandOfBin[k] = std::min(static_cast<int32_t>(std::trunc(band)), lastBand);
    }
    bandOfBin[kFeatureBins - 1] = lastBand;

    reset();
}

// The learned sounds and the note id counter survive. Sounding notes are dropped without
// note-offs, so endAllNotes has to come first where those are needed.
void PercussionLearner::reset()
{
    recordedExamples = 0;
    learnedSlot = -1;
    capturePhase = 0.0;
    fastEnvelope = 0.0f;
    slowEnvelope = 0.0f;
    captureSum = 0.0f;
    capturePeak = 0.0f;
    captureMaxMeasure = 0.0f;
    captureCount = 0;
    captureIndex = -1;
    refractory = 0;
    quietCount = 0;
    recordingSlot = -1;
    armed = true;
    previewSlot = -1;
    previewPosition = 0.0;
    for (auto& note : soundingNotes)
        note = kEmptyNoteRecord;
    for (auto& countdown : noteCountdown)
        countdown = 0;
}

void PercussionLearner::processSample(uint16_t enableMask, bool singleChannel, bool velocity,
                                      int32_t shiftOctave, int32_t sampleOffset, float input,
                                      float threshold, NoteEventBuffer& events)
{
    events.clear();
    // Expiry comes before detection so that, when both fall on one sample, the note-offs precede
    // the note-on.
    expireNotes(enableMask, sampleOffset, events);

    // A NaN let through would stay in both envelopes until the next reset, so it counts as
    // silence.
    const bool audible = std::isfinite(input) && std::fabs(input) >= kSmallestNormal;
    const float x = audible ? std::clamp(input, -1.0f, 1.0f) : 0.0f;
    const float magnitude = std::fabs(x);
    const float measure = updateDetector(magnitude, threshold);

    if (captureIndex < 0) {
        const bool onset = refractory == 0 && armed && measure >= threshold
            && fastEnvelope > kOnsetSlowRatio * slowEnvelope;
        if (!onset)
            return;
        capturePhase = 0.0;
        captureSum = 0.0f;
        capturePeak = 0.0f;
        captureMaxMeasure = 0.0f;
        captureCount = 0;
        captureIndex = 0;
        // This is 3840 samples at 48000 Hz, counted from the onset. It outlasts both a matching
        // capture of 1536 input samples and a note of 2400.
        refractory = static_cast<int32_t>(std::trunc(kRefractorySeconds * sampleRate));
        armed = false;
        quietCount = 0;
    }

    if (!captureStep(x, magnitude, measure))
        return;

    captureIndex = -1;
    const bool recording = recordingSlot >= 0;
    // A recorded hit must rise above the gate over its own background, not just sit above it.
    if (recording && captureMaxMeasure < threshold)
        return;

    const PercussionFeatures features = extractFeatures();
    // An all-zero capture has a squared length of 0 instead of about 1.25 and is dropped here, so
    // learn stores only vectors that isValidPercussionExample accepts.
    if (!isPlausibleFeatureLength(featureSquaredLength(features.data())))
        return;

    if (recording) {
        learn(features);
        return;
    }
    const int32_t slot = match(features, learnedSet.learnedMask & kLearnableSlotMask);
    // A disabled slot still wins the match, so its hits never turn into another slot's note.
    if (slot >= 0 && hasBit(enableMask, slot))
        startNote(slot, singleChannel, velocity, shiftOctave, sampleOffset, events);
}

// A note given 2400 samples ends on the 2400th call after its start, when left is 1. Switching its
// slot off or starting a recording ends it on the next sample.
void PercussionLearner::expireNotes(uint16_t enableMask, int32_t sampleOffset, NoteEventBuffer& events)
{
    for (int32_t j = 0; j < kSlotCount; ++j) {
        NoteRecord& note = soundingNotes[j];
        if (note.isFree())
            continue;
        const int32_t left = noteCountdown[j];
        noteCountdown[j] = left - 1;
        if (left < 2 || !hasBit(enableMask, j) || recordingSlot >= 0) {
            events.append(kNoteOff, sampleOffset, note);
            note.noteId = kFreeNoteId;
        }
    }
}

// Returns the level that onsets are gated on: the fast envelope, or its excess over the slow one
// while recording. It also keeps the arming state and the refractory count, so it must run once
// per sample, before the onset test.
float PercussionLearner::updateDetector(float magnitude, float threshold)
{
    fastEnvelope = fastEnvelope * fastCoefficient + magnitude * (1.0f - fastCoefficient);
    slowEnvelope = slowEnvelope * slowCoefficient + magnitude * (1.0f - slowCoefficient);
    // Decaying in silence, the envelopes would settle on subnormal values and stay there.
    if (fastEnvelope < kSmallestNormal)
        fastEnvelope = 0.0f;
    if (slowEnvelope < kSmallestNormal)
        slowEnvelope = 0.0f;
    if (refractory > 0)
        --refractory;

    if (recordingSlot < 0) {
        // With a threshold of 0.1, a fall below 0.05 re-arms. The slow term lets a steady loud
        // background re-arm as well, where the fast envelope does not fall that far.
        if (std::max(kRearmSlowRatio * slowEnvelope, kRearmGateRatio * threshold) > fastEnvelope)
            armed = true;
        return fastEnvelope;
    }

    // While recording, each hit must die away completely before the next one counts, so that
    // every example is one clean hit.
    if (captureIndex < 0 && fastEnvelope < threshold) {
        // This is 2400 samples in a row at 48000 Hz. One sample at or above the threshold, or a
        // running capture, starts the count again.
        const int32_t need = static_cast<int32_t>(std::ceil(kQuietSeconds * sampleRate));
        if (quietCount < need)
            ++quietCount;
        if (quietCount >= need)
            armed = true;
    } else {
        quietCount = 0;
    }
    return fastEnvelope - slowEnvelope;
}

// Returns true when the capture is complete.
bool PercussionLearner::captureStep(float x, float magnitude, float measure)
{
    ++captureCount;
    capturePeak = std::max(capturePeak, magnitude);
    captureMaxMeasure = std::max(captureMaxMeasure, measure);
    captureSum += x;
    // Resamples by averaging. At 48000 Hz three inputs bring the phase to 48000, so each capture
    // sample is the mean of three. At 44100 Hz it is two or three, and the remainder is carried
    // over so that the timing does not drift. Below 16000 Hz one input can fill several capture
    // samples.
    capturePhase += kPercussionCaptureRate;

    const int32_t length = static_cast<int32_t>(recordingSlot >= 0 ? kRecordingCaptureLength
                                                                   : kMatchingCaptureLength);
    while (capturePhase >= sampleRate && captureIndex < length) {
        capture[captureIndex] = captureSum / static_cast<float>(captureCount);
        ++captureIndex;
        capturePhase -= sampleRate;
    }
    // The phase is below 16000 only just after an output, so this is where the next average
    // starts.
    if (capturePhase < kPercussionCaptureRate) {
        captureSum = 0.0f;
        captureCount = 0;
    }
    return captureIndex >= length;
}

// Reads only the first 512 capture samples, so a recorded hit and one being matched are described
// alike. Each call overwrites fftBuffer.
PercussionFeatures PercussionLearner::extractFeatures()
{
    PercussionFeatures v{};
    for (std::size_t i = 0; i < kFeatureWindowLength; ++i) {
        // Storing the samples in bit-reversed order lets the butterflies below work in place and
        // leave the bins in natural order.
        fftBuffer[reverseBits(static_cast<uint32_t>(i), kFftBits)] = {capture[i] * window[i], 0.0f};
        // The quarters use the unwindowed samples.
        v[kMelBands + i / kQuarterLength] += capture[i] * capture[i];
    }

    for (std::size_t size = 2; size <= kFeatureWindowLength; size *= 2) {
        const std::size_t half = size / 2;
        // One twiddle table serves all stages: at size 8 the stride is 64, so every 64th entry is
        // used.
        const std::size_t stride = kFeatureWindowLength / size;
        for (std::size_t start = 0; start < kFeatureWindowLength; start += size) {
            for (std::size_t j = 0; j < half; ++j) {
                ComplexFloat& low = fftBuffer[start + j];
                ComplexFloat& high = fftBuffer[start + j + half];
                const ComplexFloat t = multiply(high, twiddles[j * stride]);
                high = {low.re - t.re, low.im - t.im};
                low = {low.re + t.re, low.im + t.im};
            }
        }
    }

    // Bin 0 (DC) carries no timbre.
    for (std::size_t k = 1; k < kFeatureBins; ++k) {
        const ComplexFloat c = fftBuffer[k];
        v[static_cast<std::size_t>(bandOfBin[k])] += c.re * c.re + c.im * c.im;
    }

    float bandTotal = kFeatureFloor;
    for (std::size_t b = 0; b < kMelBands; ++b)
        bandTotal += v[b];
    // The squares now sum to 1, so the loudness of the hit cancels out. A band with a quarter of
    // the energy becomes 0.5.
    for (std::size_t b = 0; b < kMelBands; ++b)
        v[b] = std::sqrt(v[b] / bandTotal);

    float quarterTotal = kFeatureFloor;
    for (std::size_t q = kMelBands; q < kPercussionFeatures; ++q)
        quarterTotal += v[q];
    // These squares sum to 0.25, so the course of loudness counts for less than the spectrum. A
    // quarter with 64 percent of the energy becomes 0.5 * 0.8 = 0.4.
    for (std::size_t q = kMelBands; q < kPercussionFeatures; ++q)
        v[q] = kQuarterWeight * std::sqrt(v[q] / quarterTotal);
    return v;
}

int32_t PercussionLearner::match(const PercussionFeatures& features, uint16_t slotMask) const
{
    const uint32_t mask = static_cast<uint32_t>(slotMask) & learnedSet.learnedMask;
    float best = kNoDistance;
    float second = kNoDistance;
    int32_t bestSlot = -1;
    for (int32_t slot = 0; slot < kSlotCount; ++slot) {
        if (!hasBit(mask, slot))
            continue;
        // The mean of the three nearest examples: one stray example neither makes nor breaks a match.
        float d1 = kNoDistance;
        float d2 = kNoDistance;
        float d3 = kNoDistance;
        for (const auto& example : learnedSet.examples[slot]) {
            float distance = 0.0f;
            for (std::size_t k = 0; k < kPercussionFeatures; ++k) {
                const float difference = features[k] - example[k];
                distance += difference * difference;
            }
            if (distance < d1) {
                d3 = d2;
                d2 = d1;
                d1 = distance;
            } else if (distance < d2) {
                d3 = d2;
                d2 = distance;
            } else if (distance < d3) {
                d3 = distance;
            }
        }
        const float mean = (d1 + d2 + d3) / 3.0f;
        if (mean < best) {
            second = best;
            best = mean;
            bestSlot = slot;
        } else {
            second = std::min(second, mean);
        }
    }
    // The winner must be near enough and also clearly nearer than the runner-up. Means of 0.20 and
    // 0.25 give a match; 0.20 and 0.21 do not, as their gap of 0.01 is under 0.015. With one
    // learned slot, second stays at 100 and closeness alone decides.
    if (best <= kMaxMatchDistance && second - best >= kMinMatchMargin)
        return bestSlot;
    return -1;
}

void PercussionLearner::learn(const PercussionFeatures& features)
{
    std::memcpy(pendingExamples[recordedExamples], features.data(), sizeof(pendingExamples[0]));
    // Keep the loudest hit for audition; of equally loud ones the earliest.
    if (capturePeak > pendingPeak) {
        std::memcpy(pendingAudio, capture, sizeof(pendingAudio));
        pendingPeak = capturePeak;
    }
    ++recordedExamples;
    if (recordedExamples < static_cast<int32_t>(kPercussionExamples))
        return;

    // An already learned slot keeps its old sound until this moment.
    const int32_t slot = recordingSlot;
    std::memcpy(learnedSet.examples[slot], pendingExamples, sizeof(pendingExamples));
    std::memcpy(learnedSet.audio[slot], pendingAudio, sizeof(pendingAudio));
    learnedSet.learnedMask = static_cast<uint16_t>(learnedSet.learnedMask | (1u << slot));
    learnedSlot = slot;
    recordingSlot = -1;
}

void PercussionLearner::startNote(int32_t slot, bool singleChannel, bool velocity, int32_t shiftOctave,
                                  int32_t sampleOffset, NoteEventBuffer& events)
{
    NoteRecord& note = soundingNotes[slot];
    // Hits are at least the refractory time apart, longer than a note, so the previous note has
    // ended; should one still sound, end it rather than leave it hanging.
    if (!note.isFree()) {
        events.append(kNoteOff, sampleOffset, note);
        note.noteId = kFreeNoteId;
    }

    const int32_t octave = std::clamp(shiftOctave, -kMaxShiftOctaves, kMaxShiftOctaves);
    note.noteId = nextNoteId;
    // With singleChannel, slot 3 shifted by -1 octave plays 60 + 3 - 12 = 51 on channel 0.
    // Otherwise it plays 60 on channel 3 and the shift has no effect.
    note.note = singleChannel
        ? static_cast<int16_t>(kPercussionBaseNote + slot + kSemitonesPerOctave * octave)
        : kPercussionBaseNote;
    note.pitch = static_cast<float>(note.note);
    note.confidence = 1.0f;
    note.velocity = velocity ? std::clamp(capturePeak, kMinPercussionVelocity, 1.0f) : kFixedVelocity;
    note.retrigger = 1;
    note.newNote = 0;
    note.channel = singleChannel ? 0 : static_cast<uint8_t>(slot);
    note.reserved = 0;

    // Going back to the first percussion id avoids signed overflow and keeps the ids at or above
    // 0x40000000.
    nextNoteId = nextNoteId == std::numeric_limits<int32_t>::max() ? kFirstPercussionNoteId : nextNoteId + 1;
    noteCountdown[slot] = static_cast<int32_t>(std::trunc(kNoteSeconds * sampleRate));
    events.append(kNoteOn, sampleOffset, note);
}

void PercussionLearner::startRecording(int32_t slot)
{
    if (!isSlotNumber(slot))
        return;
    previewSlot = -1;
    previewPosition = 0.0;
    recordingSlot = slot;
    recordedExamples = 0;
    learnedSlot = -1;
    pendingPeak = -1.0f;
    // A matching capture in progress must be dropped, because captureStep would carry it on to the
    // longer recording length.
    captureIndex = -1;
    refractory = 0;
    quietCount = 0;
    // If something is still sounding, the first hit has to wait for the 50 ms of quiet.
    armed = fastEnvelope < kQuietStartLevel;
}

void PercussionLearner::cancelRecording()
{
    captureIndex = -1;
    quietCount = 0;
    recordingSlot = -1;
    recordedExamples = 0;
    learnedSlot = -1;
    // A hit that is still ringing must fall to the re-arm level before anything can play a note.
    armed = false;
}

void PercussionLearner::clearSlot(int32_t slot)
{
    if (slot < 0 || slot >= kSlotCount)
        return;
    learnedSet.learnedMask = static_cast<uint16_t>(learnedSet.learnedMask & ~(1u << slot));
    // isValidPercussionSet wants an unlearned slot to be all zero, so clearing the bit alone would
    // leave an invalid set.
    std::memset(learnedSet.examples[slot], 0, sizeof(learnedSet.examples[slot]));
    std::memset(learnedSet.audio[slot], 0, sizeof(learnedSet.audio[slot]));
    if (previewSlot == slot) {
        previewSlot = -1;
        previewPosition = 0.0;
    }
    if (recordingSlot == slot) {
        recordingSlot = -1;
        recordedExamples = 0;
        captureIndex = -1;
    }
}

void PercussionLearner::startPreview(int32_t slot)
{
    const bool playable = isSlotNumber(slot) && recordingSlot < 0
        && learnedSet.isLearned(static_cast<std::size_t>(slot));
    previewSlot = playable ? slot : -1;
    previewPosition = 0.0;
}

float PercussionLearner::nextPreviewSample()
{
    if (previewSlot < 0)
        return 0.0f;
    const double position = previewPosition;
    const float* audio = learnedSet.audio[previewSlot];
    const int32_t i = static_cast<int32_t>(std::trunc(position));
    const float u = static_cast<float>(position - static_cast<double>(i));
    // At 48000 Hz the position moves by 1/3 per call. At 10 + 1/3 the result is 2/3 of sample 10
    // plus 1/3 of sample 11. Past the last sample a zero stands in, so nothing is read beyond the
    // array.
    const float value = audio[i] * (1.0f - u) + (i < kPreviewLastIndex ? u * audio[i + 1] : 0.0f);
    const double gain = std::min((kPreviewLength - position) / kPreviewFadeSamples, 1.0);

    previewPosition = position + kPercussionCaptureRate / sampleRate;
    // Stopping here keeps the position below 2048 on every entry, which the indexing above relies
    // on.
    if (previewPosition >= kPreviewLength)
        previewSlot = -1;
    return static_cast<float>(gain * static_cast<double>(value));
}

NoteList PercussionLearner::activeNotes() const
{
    NoteList list;
    list.level = fastEnvelope;
    for (const NoteRecord& note : soundingNotes)
        if (!note.isFree())
            list.append(note);
    return list;
}

void PercussionLearner::endAllNotes(int32_t sampleOffset, NoteEventBuffer& events)
{
    // expireNotes skips freed notes, so no second note-off follows and the old countdown can stay
    // as it is.
    for (NoteRecord& note : soundingNotes) {
        if (note.isFree())
            continue;
        events.append(kNoteOff, sampleOffset, note);
        note.noteId = kFreeNoteId;
    }
}

} // namespace rvl
