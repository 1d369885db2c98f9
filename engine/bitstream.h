#pragma once
// One bit per sample of an analysis window: 1 inside every strong pulse. Comparing the stream
// with itself shifted by a lag tells how well the window repeats at that lag.

#include <cstdint>
#include <vector>

namespace rvl {

class PulseTracker;

class Bitstream {
public:
    explicit Bitstream(uint64_t windowSize);

    // Rebuilds the stream from the pulses of the tracker's completed window.
    void fill(const PulseTracker& tracker);

    // Differing bits between the first compareWords words and the stream from bit lag on.
    // Lags up to the window length and compareWords up to its word count are safe.
    int mismatchCount(uint64_t lag, uint64_t compareWords) const;

    uint64_t bitCount() const { return bitCount_; }
    bool bit(uint64_t b) const { return (words_[b / 64] >> (b % 64)) & 1u; }
    uint64_t word(uint64_t k) const { return words_[k]; }

private:
    void setRun(uint64_t start, uint64_t length);

    uint64_t bitCount_;
    uint64_t wordCount_;
    // Twice the stream, the upper half always 0, so any lag up to the window reads defined bits.
    std::vector<uint64_t> words_;
};

} // namespace rvl
