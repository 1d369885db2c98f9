#pragma once
// Keeps the best period candidate of one window search and folds longer pulse pairs that span
// a whole multiple of it into it, for a finer fractional period.

#include <cstdint>

namespace rvl {

class PulseTracker;

struct PeriodCandidate {
    int32_t firstPulse;  // chronological pulse index
    int32_t secondPulse;
    int32_t period;      // samples between the leading edges, possibly refined
    float periodicity;
    uint64_t harmonic;   // in the kept candidate: periods spanned by its pulse pair
};

class CandidateSelector {
public:
    CandidateSelector(const PulseTracker& tracker, float periodTolerance, int32_t range);

    void offer(const PeriodCandidate& candidate);
    bool matchMultiple(int32_t multiple, const PeriodCandidate& candidate);

    bool empty() const { return kept_.period == -1; }
    const PeriodCandidate& kept() const { return kept_; }

private:
    void save(const PeriodCandidate& candidate);
    float spannedPeriod(const PeriodCandidate& candidate) const;

    float firstPeriod_ = 0.0f;
    PeriodCandidate kept_{-1, -1, -1, -1.0f, 0};
    const PulseTracker& tracker_;
    float harmonicTolerance_;
    float periodTolerance_;
    int32_t range_;
};

} // namespace rvl
