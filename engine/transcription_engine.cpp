/*
 * Takes one input sample per call and appends note events to the caller's buffer. A supported rate
 * must be configured first; until then each sample yields an empty event list. Each conditioned
 * sample is filtered down to about 12 kHz, where the monophonic path runs a pitch detector and
 * analyses blocks of samples, while the polyphonic path hands the full-rate sample to a model
 * runner and tracks its predictions. Both paths write the same detected list, which the output
 * stage turns into events. All of it lives in one state object that a successful configuration
 * replaces whole.
 */
#include "engine/transcription_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/octave_rules.h"
#include "engine/transcription_engine_state.h"

namespace rvl {

namespace {

constexpr double kSupportedRates[] = {44100.0, 48000.0, 88200.0, 96000.0};
constexpr double kDecimatedTargetRate = 12000.0;              // Hz
constexpr double kDetectorLowestHz = 80.40688323974609375;    // E2 less 2 Hz
constexpr double kDetectorHighestHz = 1348.51025390625;       // E6 plus 30 Hz
constexpr double kDetectorHysteresisDb = -40.0;
// Four times full scale, about +12 dB.
constexpr float kInputLimit = 4.0f;
constexpr float kEnvelopeCoefficient = 0.008f; // per decimated sample, about 10 ms
// Below this a float is subnormal: far under any gate, and slow to compute with on x86.
constexpr float kSmallestNormal = std::numeric_limits<float>::min();

// An exact comparison: 44100.5 or NaN is refused, not rounded to a neighbour.
bool isSupportedRate(double rate)
{
    return std::find(std::begin(kSupportedRates), std::end(kSupportedRates), rate) != std::end(kSupportedRates);
}

// Any value other than 1 counts as monophonic, so a change from 0 to 2 is no change of mode.
bool polyphonyOn(const EngineSettings& s) { return s.polyphony == 1; }

// A restart ends every note and starts detection over; only mode-like settings cause one.
bool restartDue(const EngineSettings& previous, const EngineSettings& next)
{
    return polyphonyOn(previous) != polyphonyOn(next) || previous.inputProfile != next.inputProfile
        || previous.maximumPolyphony != next.maximumPolyphony
        || (polyphonyOn(next) && previous.highQualityPolyphony != next.highQualityPolyphony);
}

// Settings that alter the output for notes already detected. A change here runs the output stage
// on the same sample; otherwise it would wait for the next hop or prediction.
bool outputSettingsChanged(const EngineSettings& a, const EngineSettings& b)
{
    return a.lowestNote != b.lowestNote || a.highestNote != b.highestNote || a.pitchClassMask != b.pitchClassMask
        || a.velocity != b.velocity || a.retrigger != b.retrigger || a.shiftOctave != b.shiftOctave
        || a.chord != b.chord || a.chordEnabled != b.chordEnabled;
}

// NaN and infinity must become 0 before anything stores them: the envelope feeds back into itself,
// so a single NaN would stay in it for good.
float conditionInput(float x)
{
    if (!std::isfinite(x) || std::fabs(x) < kSmallestNormal)
        return 0.0f;
    return std::clamp(x, -kInputLimit, kInputLimit);
}

void emptyNoteStates(TranscriptionEngine::State& s)
{
    for (auto& n : s.noteStates)
        n = kEmptyNoteState;
}

void runOutputStage(TranscriptionEngine::State& s, const EngineSettings& settings, int32_t sampleOffset,
                    NoteEventBuffer& events)
{
    // A chord is applied in monophonic mode only; null means plain notes.
    const ChordShape* chord = nullptr;
    if (settings.chordEnabled == 1 && !polyphonyOn(settings))
        chord = selectedChord(settings);
    s.outputStage.update(s.detectedList, settings.pitchClassMask, sampleOffset, events, settings.lowestNote,
                         settings.highestNote, settings.retrigger != 0, settings.velocity != 0,
                         settings.shiftOctave, chord);
}

} // namespace

TranscriptionEngine::TranscriptionEngine() : state_(std::make_unique<State>()) {}

TranscriptionEngine::~TranscriptionEngine() = default;

bool TranscriptionEngine::configure(bool offline, double sampleRate, int32_t maxBlockSamples)
{
    return configure(offline, sampleRate, defaultModelSessionSetup(), maxBlockSamples);
}

bool TranscriptionEngine::configure(bool offline, double sampleRate, const ModelSessionSetup& modelSetup,
                                    int32_t maxBlockSamples)
{
    return build(offline, sampleRate, &modelSetup, maxBlockSamples);
}

// The null setup leaves the runner out, so the offline flag and block size passed here have no
// effect.
bool TranscriptionEngine::configureWithoutPolyphony(double sampleRate)
{
    return build(true, sampleRate, nullptr, 0);
}

// Everything that can fail works on `fresh`, so an exception or a refused rate leaves the running
// state untouched.
bool TranscriptionEngine::build(bool offline, double sampleRate, const ModelSessionSetup* modelSetup,
                                int32_t maxBlockSamples)
{
    if (!isSupportedRate(sampleRate))
        return false;
    auto fresh = std::make_unique<State>();
    if (modelSetup)
        fresh->polyphonicRunner = PolyphonicRunner::create(offline, sampleRate, *modelSetup, maxBlockSamples);
    // The factor is a whole number, so the decimated rate varies: 44100 gives 3.675, rounded to 4,
    // hence 11025 Hz; 88200 gives 7.35, rounded to 7, hence 12600 Hz. Code that turns samples into
    // time or pitch must use decimatedRate, not the 12 kHz target.
    const auto factor = static_cast<int32_t>(std::llround(sampleRate / kDecimatedTargetRate));
    fresh->decimationFactor = factor;
    fresh->decimatedRate = static_cast<float>(sampleRate / static_cast<double>(factor));
    fresh->pitchDetector.emplace(kDetectorLowestHz, kDetectorHighestHz, fresh->decimatedRate, kDetectorHysteresisDb);
    designDecimationFilter(factor, fresh->decimationTaps);
    // The old state (and its runner's worker thread) goes only once the new one is complete.
    std::swap(state_, fresh);
    return true;
}

// Keeps what configuration built: filter taps, factor, rate, detector and runner, the last two
// being reset in place.
void TranscriptionEngine::reset()
{
    State& s = *state_;
    std::fill(std::begin(s.inputRing), std::end(s.inputRing), 0.0f);
    std::fill(std::begin(s.decimatedRing), std::end(s.decimatedRing), 0.0f);
    s.envelope = 0.0f;
    s.hopEnergy = 0.0f;
    s.previousHopRms = 0.0f;
    s.held.reset();
    s.attackHoldoff = 0;
    s.trackingCheckCount = 0;
    s.decimationPhase = 0;
    s.inputRingIndex = 0;
    s.decimatedRingIndex = 0;
    s.decimatedRingFill = 0;
    s.hopPhase = 0;
    s.halfHopTime = 0;
    emptyNoteStates(s);
    s.detectedList = NoteList{};
    s.outputStage.reset();
    s.stableValid = false;
    // The next sample then has no earlier settings to compare with, so it cannot trigger a restart
    // and its note-offs.
    s.settingsValid = false;
    s.lastEarlyNote = -1;
    s.earlyOnsetArmed = true;
    if (s.pitchDetector)
        s.pitchDetector->reset();
    if (s.polyphonicRunner)
        s.polyphonicRunner->reset();
    s.polyphonicTracker.reset();
}

void TranscriptionEngine::processSample(const EngineSettings& settings, int32_t sampleOffset,
                                        NoteEventBuffer& events, float input) noexcept
{
    // Cleared before the early return, so an unconfigured engine never leaves the caller with
    // events of the previous call.
    events.count = 0;
    State& s = *state_;
    if (!s.pitchDetector)
        return;

    bool changed = false;
    if (s.settingsValid) {
        if (restartDue(s.settings, settings)) {
            endAllNotes(s, sampleOffset, events);
            s.attackHoldoff = 0;
            if (s.polyphonicRunner)
                s.polyphonicRunner->reset();
            s.polyphonicTracker.reset();
        } else {
            changed = outputSettingsChanged(s.settings, settings);
        }
        // Passed on in monophonic mode too, where it causes no restart, so the runner already has
        // the right quality when polyphony is switched on.
        if (settings.highQualityPolyphony != s.settings.highQualityPolyphony && s.polyphonicRunner)
            s.polyphonicRunner->setHighQuality(settings.highQualityPolyphony);
    } else if (s.polyphonicRunner) {
        s.polyphonicRunner->setHighQuality(settings.highQualityPolyphony);
    }
    if (settings.stability != s.settings.stability)
        s.stableValid = false;
    // Stored only after all comparisons with the previous sample's settings.
    s.settings = settings;
    s.settingsValid = true;

    const float x = conditionInput(input);
    s.inputRing[s.inputRingIndex] = x;
    // After the step the index points at the oldest sample, the next to be overwritten; the filter
    // below takes it as its position in the ring.
    s.inputRingIndex = s.inputRingIndex + 1 == kDecimationTapCount ? 0 : s.inputRingIndex + 1;

    const bool polyphonic = polyphonyOn(settings);
    bool hopAnalysed = false;
    // With a factor of 4, every fourth input sample yields one decimated sample.
    if (++s.decimationPhase >= s.decimationFactor) {
        s.decimationPhase = 0;
        const float y = decimationDotProduct(s.decimationTaps, s.inputRing, s.inputRingIndex);
        s.envelope += kEnvelopeCoefficient * (std::fabs(y) - s.envelope);
        // Decaying in silence, the envelope would settle on a subnormal value and stay there.
        if (s.envelope < kSmallestNormal)
            s.envelope = 0.0f;
        s.hopEnergy += y * y;
        s.pitchDetector->process(y);
        // Pushed before the hop steps below, so that their measurements on the ring include this
        // sample.
        pushDecimated(s, y);
        ++s.hopPhase;
        if (!polyphonic) {
            // Halfway through a hop, at 64 of 128 samples, an onset can be reported without
            // waiting for the full analysis.
            if (s.hopPhase == kHalfHopLength)
                changed |= checkEarlyOnset(s, settings);
            if (s.hopPhase == kHopLength) {
                s.hopPhase = 0;
                analyseHop(s, settings);
                hopAnalysed = true;
                changed = true;
            }
        } else if (s.hopPhase == kHopLength) {
            // Hops are still counted in polyphonic mode, and their energy dropped, so a switch to
            // monophonic does not begin with energy summed over many hops.
            s.hopPhase = 0;
            s.hopEnergy = 0.0f;
        }
    }

    // Skipped on a sample that analysed a hop, so the two pieces of work never fall into one call.
    if (!hopAnalysed && keptPowerDue(s))
        measureNextKeptPower(s);

    if (polyphonic && s.polyphonicRunner) {
        // The runner gets the conditioned sample at the full input rate, not the decimated one. It
        // returns true when `prediction` holds a new result, which is zeroed again once the
        // tracker has used it.
        if (s.polyphonicRunner->pushSample(s.prediction, x, settings.inputThreshold)) {
            const NoteList tracked = s.polyphonicTracker.update(s.prediction, settings);
            s.prediction = PredictionRecord{};
            std::copy(std::begin(tracked.notes), std::end(tracked.notes), std::begin(s.detectedList.notes));
            s.detectedList.count = tracked.count;
            changed = true;
        }
        // Refreshed every sample, since the copy above leaves the level out; it does not by itself
        // run the output stage.
        s.detectedList.level = s.envelope;
    }
    if (changed)
        runOutputStage(s, settings, sampleOffset, events);
}

// Returns a copy of what the output stage holds, which can differ from the detected notes; its
// level is always 0.
NoteList TranscriptionEngine::outputNotes() const
{
    NoteList held = state_->outputStage.heldList();
    held.level = 0.0f;
    return held;
}

// The reference points into the current state, so it must not be kept across a successful
// configure.
const NoteList& TranscriptionEngine::detectedNotes() const { return state_->detectedList; }

bool TranscriptionEngine::isPolyphonicStandby() const
{
    return state_->polyphonicRunner ? state_->polyphonicRunner->isStandby() : false;
}

// Only a successful build creates the detector, so its presence marks a configured engine.
bool TranscriptionEngine::isConfigured() const { return state_->pitchDetector.has_value(); }

// Before configuration this and the rate below return the defaults, 4 and 12000.
int32_t TranscriptionEngine::decimationFactor() const { return state_->decimationFactor; }

float TranscriptionEngine::decimatedRate() const { return state_->decimatedRate; }

} // namespace rvl
