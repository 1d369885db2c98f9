/*
 * Keeps one period candidate out of those offered in turn, favouring higher periodicity. A
 * candidate near a whole multiple of the kept period is treated as a longer span of it, and
 * replaces it outright only when its periodicity is clearly higher.
 */
#include "engine/candidate_selector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/pulse_tracker.h"

namespace rvl {

namespace {

constexpr float kHarmonicToleranceBits = 32.0f; // over the window length

} // namespace

CandidateSelector::CandidateSelector(const PulseTracker& tracker, float periodTolerance, int32_t range)
    : tracker_(tracker)
    , harmonicTolerance_(kHarmonicToleranceBits / static_cast<float>(tracker.windowSize()))
    , periodTolerance_(periodTolerance)
    , range_(range)
{
}

float CandidateSelector::spannedPeriod(const PeriodCandidate& c) const
{
    return fractionalPeriod(tracker_.pulse(static_cast<uint64_t>(c.firstPulse)),
                            tracker_.pulse(static_cast<uint64_t>(c.secondPulse)));
}

void CandidateSelector::save(const PeriodCandidate& c)
{
    kept_ = PeriodCandidate{c.firstPulse, c.secondPulse, c.period, c.periodicity, 1};
    // matchMultiple may later widen the kept span but leaves firstPeriod_ alone, so ratios in
    // offer still refer to the candidate saved here.
    firstPeriod_ = spannedPeriod(c);
}

void CandidateSelector::offer(const PeriodCandidate& c)
{
    if (empty()) {
        save(c);
        return;
    }
    if (firstPeriod_ <= static_cast<float>(c.period)) {
        // Limited in float first, so a degenerate ratio never reaches the integer conversion.
        const float ratio = std::round(spannedPeriod(c) / firstPeriod_);
        // The argument order matters: max(1.0f, ratio) yields 1 when ratio is NaN, and min cuts an
        // infinite one to range_.
        const float multiple = std::min(static_cast<float>(range_), std::trunc(std::max(1.0f, ratio)));
        if (matchMultiple(static_cast<int32_t>(multiple), c))
            return;
    }
    if (c.periodicity > kept_.periodicity)
        save(c);
}

// Returns true when c fits the kept period, even if nothing changes, and offer then stops. With
// 100 kept, a period of 301 at h = 3 gives q = 100 and fits.
bool CandidateSelector::matchMultiple(int32_t h, const PeriodCandidate& c)
{
    const int32_t q = c.period / h;
    if (!(static_cast<float>(std::abs(q - kept_.period)) < periodTolerance_))
        return false;
    if (c.periodicity > kept_.periodicity && static_cast<uint64_t>(h) != kept_.harmonic) {
        if (std::fabs(c.periodicity - kept_.periodicity) <= harmonicTolerance_) {
            // The longer span measures the same period more finely.
            kept_.firstPulse = c.firstPulse;
            kept_.secondPulse = c.secondPulse;
            kept_.periodicity = c.periodicity;
            // kept_.period stays the single period, while harmonic records how many of them the
            // two pulses span.
            kept_.harmonic = static_cast<uint64_t>(h);
        } else {
            save(c);
        }
    }
    return true;
}

} // namespace rvl
