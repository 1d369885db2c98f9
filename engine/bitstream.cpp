/*
 * Marks the strong pulses of a window as runs of 1 bits, lowest bit first in 64-bit words, then
 * compares the window with a shifted copy of itself by XOR and bit counting. fill must run for
 * each new window before mismatchCount is asked about it; mismatchCount only reads, so many lags
 * can be tried on one fill.
 */
#include "engine/bitstream.h"

#include <algorithm>

#include "engine/pulse_tracker.h"

namespace rvl {

namespace {

constexpr uint64_t kWordBits = 64;
constexpr uint64_t kAllOnes = ~uint64_t{0};

} // namespace

Bitstream::Bitstream(uint64_t windowSize)
    : bitCount_(windowSize)
    , wordCount_((windowSize + kWordBits - 1) / kWordBits)
    , words_(2 * wordCount_ + 1, 0)
{
}

void Bitstream::setRun(uint64_t start, uint64_t length)
{
    // With length 0, end - 1 would lie before start and the masks would be wrong.
    if (length == 0)
        return;
    const uint64_t end = start + length; // exclusive
    uint64_t first = start / kWordBits;
    const uint64_t last = (end - 1) / kWordBits;
    // Start 60 with length 10 sets bits 60 to 63 of word 0 through headMask and bits 0 to 5 of
    // word 1 through tailMask.
    const uint64_t headMask = kAllOnes << (start % kWordBits);
    const uint64_t tailMask = kAllOnes >> (kWordBits - 1 - (end - 1) % kWordBits);
    if (first == last) {
        words_[first] |= headMask & tailMask;
        return;
    }
    words_[first++] |= headMask;
    for (; first < last; ++first)
        words_[first] = kAllOnes;
    words_[last] |= tailMask;
}

void Bitstream::fill(const PulseTracker& tracker)
{
    const float threshold = kStrongPulseShare * tracker.peakLevel();
    std::fill(words_.begin(), words_.end(), 0);
    for (uint64_t c = 0; c < tracker.pulseCount(); ++c) {
        const PulseRecord& p = tracker.pulse(c);
        // Written as a negation so that a NaN peak is skipped too.
        if (!(p.peak >= threshold))
            continue;
        const int32_t start = std::max(p.leadingEdge, int32_t{0});
        const auto ustart = static_cast<uint64_t>(start);
        if (ustart > bitCount_)
            continue;
        // A trailing edge before the window start wraps to a huge length: the run then fills
        // the rest of the stream, which the estimator reads as a window without an estimate.
        uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(p.trailingEdge) - start);
        // The sum can itself wrap: start 10 with trailing edge 5 gives 5, and only the second test
        // catches that.
        if (ustart + length > bitCount_ || length > bitCount_)
            length = bitCount_ - ustart;
        setRun(ustart, length);
    }
}

int Bitstream::mismatchCount(uint64_t lag, uint64_t compareWords) const
{
    const uint64_t q = lag / kWordBits;
    const unsigned o = static_cast<unsigned>(lag % kWordBits);
    const uint64_t* w = words_.data();
    int count = 0;
    // Whole-word lags need their own loop, because o = 0 would shift by 64 bits below, which is
    // undefined.
    if (o == 0) {
        for (uint64_t k = 0; k < compareWords; ++k)
            count += __builtin_popcountll(w[k] ^ w[k + q]);
    } else {
        for (uint64_t k = 0; k < compareWords; ++k) {
            const uint64_t shifted = (w[k + q] >> o) | (w[k + q + 1] << (kWordBits - o));
            count += __builtin_popcountll(w[k] ^ shifted);
        }
    }
    return count;
}

} // namespace rvl
