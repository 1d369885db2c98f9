// How a normalized parameter value becomes one of the processor's settings, and how the settings
// become the engine's per-sample record.

#include <algorithm>
#include <cmath>

#include "plugin/parameter_ids.h"
#include "plugin/processor.h"

namespace rvl::plugin {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Added to the floor this reaches -12 dB, so the normalized threshold is linear in decibels rather
// than in level.
constexpr double kThresholdSpanDb = 40.04119982655925;  // -52.04 .. -12 dB
constexpr double kThresholdFloorDb = -52.04119982655925;
constexpr float kThresholdFloorLevel = 0.0025f;        // -52.04 dB exactly
// A step count is one less than the number of values: 3 steps give 0 to 3.
constexpr int32_t kStabilitySteps = 3;
constexpr int32_t kMaximumPolyphonySteps = 11;
constexpr int32_t kRangeSteps = 3;
constexpr int32_t kMinimumDurationSteps = 150; // ms
constexpr int32_t kHoldSteps = 250;            // ms
constexpr int32_t kShiftOctaveSteps = 4;
constexpr int32_t kChordSteps = 65;
constexpr int32_t kLowestNoteOfRange = 40;  // E2
constexpr int32_t kHighestNoteOfRange = 88; // E6
constexpr int32_t kOctave = 12;             // semitones
constexpr int32_t kFirstRangeTop = 51;      // D#3

// Halves away from zero.
int32_t roundSteps(double x, int32_t steps)
{
    return static_cast<int32_t>(std::lround(x * steps));
}

// Turns 0..1 into a linear amplitude: 0.5 is about -32.02 dB, or 0.025, and 1 is -12 dB, or about
// 0.251. Zero is answered directly, so the lowest setting is exactly 0.0025 without rounding from
// pow.
float thresholdLevel(double x)
{
    if (x == 0.0)
        return kThresholdFloorLevel;
    return static_cast<float>(std::pow(10.0, (kThresholdSpanDb * x + kThresholdFloorDb) / 20.0));
}

} // namespace

void Processor::applyParameter(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value)
{
    // Must come before the clamp, which would let NaN through; rounding a NaN to an integer has no
    // defined result. The setting keeps its previous value.
    if (!std::isfinite(value))
        return;
    const double x = std::clamp(value, 0.0, 1.0);
    const bool on = x >= 0.5;
    const uint8_t flag = on ? 1 : 0;

    switch (id) {
    case ParameterId::InputProfile:
        inputProfile.store(roundSteps(x, 1), kRelaxed);
        break;
    case ParameterId::InputThreshold:
        // Two forms are kept: the normalized value, and the level that makeEngineSettings passes
        // on.
        inputThreshold.store(x, kRelaxed);
        inputThresholdLevel.store(thresholdLevel(x), kRelaxed);
        break;
    case ParameterId::Stability:
        stability.store(roundSteps(x, kStabilitySteps), kRelaxed);
        break;
    case ParameterId::MaximumPolyphony:
        // Twelve values, 1 to 12, so polyphony can never be set to zero voices.
        maximumPolyphony.store(roundSteps(x, kMaximumPolyphonySteps) + 1, kRelaxed);
        break;
    case ParameterId::HighQualityPolyphony:
        highQualityPolyphony.store(flag, kRelaxed);
        break;
    case ParameterId::InputMinimum: {
        const int32_t minimum = roundSteps(x, kRangeSteps);
        inputMinimum.store(minimum, kRelaxed);
        // The bound just set wins and pushes the other along: a minimum of 2 with a maximum of 1
        // raises the maximum to 2. Together with the mirrored case below, this keeps the note
        // range from turning inside out.
        if (inputMaximum.load(kRelaxed) < minimum)
            inputMaximum.store(minimum, kRelaxed);
        break;
    }
    case ParameterId::InputMaximum: {
        const int32_t maximum = roundSteps(x, kRangeSteps);
        inputMaximum.store(maximum, kRelaxed);
        if (inputMinimum.load(kRelaxed) > maximum)
            inputMinimum.store(maximum, kRelaxed);
        break;
    }
    case ParameterId::Velocity:
        velocity.store(flag, kRelaxed);
        break;
    case ParameterId::Retrigger:
        retrigger.store(flag, kRelaxed);
        break;
    case ParameterId::MinimumDuration:
        minimumDuration.store(roundSteps(x, kMinimumDurationSteps), kRelaxed);
        break;
    case ParameterId::Hold:
        hold.store(roundSteps(x, kHoldSteps), kRelaxed);
        break;
    case ParameterId::ShiftOctave:
        // Five positions centred on zero: 0 to 4 become -2 to 2, and 0.5 means no shift.
        shiftOctave.store(roundSteps(x, kShiftOctaveSteps) - 2, kRelaxed);
        break;
    case ParameterId::Chord:
        chord.store(roundSteps(x, kChordSteps), kRelaxed);
        break;
    // A request made while polyphony is on is stored as off and not remembered, so switching
    // polyphony off later does not bring the chord back.
    case ParameterId::ChordEnabled:
        // Polyphony wins over the chord.
        chordEnabled.store(on && polyphony.load(kRelaxed) == 0 ? 1 : 0, kRelaxed);
        break;
    case ParameterId::Percussion:
        percussion.exchange(flag, kRelaxed);
        // Percussion wins over polyphony.
        if (on)
            polyphony.store(0, kRelaxed);
        break;
    case ParameterId::PercussionSingleChannel:
        percussionSingleChannel.exchange(flag, kRelaxed);
        break;
    case ParameterId::Polyphony:
        // Polyphony is refused while percussion is on, and switching it on clears the chord. The
        // order in which parameters arrive therefore decides the result.
        if (on && percussion.load(kRelaxed) == 0) {
            polyphony.store(1, kRelaxed);
            chordEnabled.store(0, kRelaxed);
        } else {
            polyphony.store(0, kRelaxed);
        }
        break;
    default:
        if (id >= ParameterId::EnableC && id <= ParameterId::EnableB) {
            // Id 109 gives bit 9, the value 512. The atomic or/and changes that bit alone and
            // leaves the other pitch classes as they were.
            const int32_t bit = int32_t{1} << (id - ParameterId::EnableC);
            if (on)
                pitchClassMask.fetch_or(bit, kRelaxed);
            else
                pitchClassMask.fetch_and(~bit, kRelaxed);
        } else if (id >= ParameterId::Percussion2Enabled && id <= ParameterId::Percussion12Enabled) {
            // Bit numbers start at 1 here, matching the slots: id 121 sets bit 1, and bit 0 stays
            // clear.
            const uint32_t bit = uint32_t{1} << (id - (ParameterId::Percussion2Enabled - 1));
            if (on)
                percussionEnableMask.fetch_or(bit, kRelaxed);
            else
                percussionEnableMask.fetch_and(~bit, kRelaxed);
        }
        // Everything else (device out, unused ids, read-only outputs) is not a setting here.
        break;
    }
}

EngineSettings Processor::makeEngineSettings() const
{
    EngineSettings s;
    s.polyphony = polyphony.load(kRelaxed);
    s.inputProfile = static_cast<uint8_t>(inputProfile.load(kRelaxed));
    s.maximumPolyphony = static_cast<uint8_t>(maximumPolyphony.load(kRelaxed));
    s.pitchClassMask = static_cast<uint16_t>(pitchClassMask.load(kRelaxed) & 0xFFFF);
    s.inputThreshold = inputThresholdLevel.load(kRelaxed);
    s.stability = static_cast<uint8_t>(stability.load(kRelaxed));
    s.highQualityPolyphony = static_cast<uint8_t>(highQualityPolyphony.load(kRelaxed));
    // Each step raises the bottom by an octave: 0 gives note 40 and 3 gives 76.
    s.lowestNote = kLowestNoteOfRange + kOctave * inputMinimum.load(kRelaxed);
    // The top entry reaches E6; the others stop a semitone below the next E.
    const int32_t top = kFirstRangeTop + kOctave * inputMaximum.load(kRelaxed);
    // A maximum of 2 gives 75, and 76 is below 88, so 75 stands; a maximum of 3 gives 87 and is
    // raised to 88. With minimum and maximum both 1 the range is 52 to 63, a full octave.
    s.highestNote = top + 1 >= kHighestNoteOfRange ? top + 1 : top;
    s.velocity = velocity.load(kRelaxed);
    s.retrigger = retrigger.load(kRelaxed);
    const int32_t duration = minimumDuration.load(kRelaxed);
    // There is no separate switch for the minimum duration: 0 ms turns it off.
    s.minimumDurationOn = duration != 0 ? 1 : 0;
    s.minimumDurationMs = duration;
    s.chord = chord.load(kRelaxed);
    s.chordEnabled = chordEnabled.load(kRelaxed);
    s.shiftOctave = shiftOctave.load(kRelaxed);
    s.holdMs = hold.load(kRelaxed);
    return s;
}

} // namespace rvl::plugin
