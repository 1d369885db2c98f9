// Two tones in a row through the monophonic engine: after a leap (an octave, a twelfth, two
// octaves, up or down) the second tone must come out at its own pitch, after a rest as well as
// legato, and the first tone's pitch must not start again once the second has begun. A semitone
// and a fifth are the controls. Each case runs with several random phases and start offsets,
// because the faults this guards against depend on where the tones fall in the analysis windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/transcription_engine.h"
#include "support/model_fixtures.h"
#include "support/note_scoring.h"
#include "tools/transcribe/melody_synth.h"

namespace rvl {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLeadIn = 0.2;         // s of silence before the first tone
constexpr double kToneSeconds = 0.45;
constexpr double kRestSeconds = 0.35;
constexpr double kTailSeconds = 0.3;
constexpr double kAmplitude = 0.3;
constexpr double kEdgeSeconds = 0.004;  // raised-cosine fade at each end of a tone
constexpr double kHighestPartialHz = 4800.0; // about the decimation filter's cutoff
constexpr double kLatestNoteOn = 0.09;  // s after the second tone's onset
// The hop in which a legato tone starts still holds the end of the one before; a new attack there
// may retrigger the old pitch, which is not a carry-over.
constexpr double kTransitionHop = 128.0 / 11025.0; // s, the longest hop
constexpr int kPhasesPerCase = 4;

enum class Wave { Sine, Sawtooth, Plucked };

const char* waveName(Wave w)
{
    switch (w) {
    case Wave::Sine: return "sine";
    case Wave::Sawtooth: return "sawtooth";
    case Wave::Plucked: return "plucked";
    }
    return "?";
}

// Adds a tone at sample `first`; partials by rotation so that rendering the table stays cheap.
void addTone(std::vector<float>& out, double rate, std::size_t first, int note, Wave wave, double phase)
{
    const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const auto length = static_cast<std::size_t>(kToneSeconds * rate);
    const auto edge = static_cast<std::size_t>(kEdgeSeconds * rate);
    std::vector<double> sum(length, 0.0);
    const int partials = wave == Wave::Sine ? 1 : static_cast<int>(kHighestPartialHz / f0);
    double norm = 0.0;
    for (int k = 1; k <= partials; ++k) {
        double level = 1.0 / k;
        double decayPerSample = 1.0;
        if (wave == Wave::Plucked) {
            constexpr double kPluckPosition = 0.13;
            level = std::fabs(std::sin(kPi * k * kPluckPosition)) / (k * k * kPluckPosition);
            decayPerSample = std::exp(-(1.5 + 0.9 * k) / rate); // upper partials die first
        }
        norm += level;
        const double w = 2.0 * kPi * k * f0 / rate;
        const double c = std::cos(w);
        const double s = std::sin(w);
        double re = std::cos(k * phase);
        double im = std::sin(k * phase);
        double env = level;
        for (std::size_t n = 0; n < length; ++n) {
            sum[n] += env * im;
            const double r = re * c - im * s;
            im = re * s + im * c;
            re = r;
            env *= decayPerSample;
        }
    }
    const double scale = kAmplitude / std::max(1.0, 0.6 * norm);
    for (std::size_t n = 0; n < length && first + n < out.size(); ++n) {
        const std::size_t fromEdge = std::min(n, length - 1 - n);
        const double fade = fromEdge < edge ? 0.5 - 0.5 * std::cos(kPi * static_cast<double>(fromEdge) / edge) : 1.0;
        out[first + n] += static_cast<float>(scale * fade * sum[n]);
    }
}

// The plug-in's defaults.
EngineSettings defaultSettings(uint8_t profile = kProfileGeneral)
{
    EngineSettings s;
    s.maximumPolyphony = 6;
    s.stability = kStabilityLow;
    s.velocity = 0;
    s.inputProfile = profile;
    return s;
}

// For a semitone no Stability filter: the filter keeps a step of a semitone on the old note for a
// hop on purpose, and a new attack in that hop retriggers it. Wider steps pass it at once.
EngineSettings settingsFor(Wave wave, int interval)
{
    EngineSettings s = defaultSettings(wave == Wave::Plucked ? kProfilePlucked : kProfileGeneral);
    if (std::abs(interval) <= 1)
        s.stability = kStabilityOff;
    return s;
}

struct LeapCase {
    Wave wave;
    double rate;
};

void PrintTo(const LeapCase& c, std::ostream* os) { *os << waveName(c.wave) << " " << c.rate; }

class LeapTest : public ::testing::TestWithParam<LeapCase> {};

TEST_P(LeapTest, SecondToneComesOutAtItsOwnPitch)
{
    const LeapCase c = GetParam();
    const int intervals[] = {12, -12, 19, -19, 24, -24, 1, -1, 7, -7};
    std::mt19937 rng(static_cast<uint32_t>(c.rate) + static_cast<uint32_t>(c.wave));
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    std::uniform_real_distribution<double> offsetOf(0.0, 0.03);
    int failures = 0;
    int runs = 0;
    std::vector<double> delays;
    for (int interval : intervals) {
        for (bool legato : {false, true}) {
            for (int trial = 0; trial < kPhasesPerCase; ++trial) {
                // Both tones inside E2..E6, the lower one from a varying note.
                const int span = std::abs(interval);
                const int lower = 43 + static_cast<int>(rng() % static_cast<uint32_t>(86 - 43 - span + 1));
                const int first = interval > 0 ? lower : lower + span;
                const int second = first + interval;
                const double start = kLeadIn + offsetOf(rng);
                const double secondStart = start + kToneSeconds + (legato ? 0.0 : kRestSeconds);
                std::vector<float> audio(
                    static_cast<std::size_t>((secondStart + kToneSeconds + kTailSeconds) * c.rate), 0.0f);
                addTone(audio, c.rate, static_cast<std::size_t>(start * c.rate), first, c.wave, phaseOf(rng));
                addTone(audio, c.rate, static_cast<std::size_t>(secondStart * c.rate), second, c.wave,
                        phaseOf(rng));

                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, c.rate, testing::fixtureSetup("fixed")));
                const auto played = testing::runEngine(engine, settingsFor(c.wave, interval), audio, c.rate);

                bool found = false;
                bool oldAgain = false;
                for (const auto& p : played) {
                    if (p.onset < secondStart)
                        continue;
                    if (!found && p.note == second && p.onset <= secondStart + kLatestNoteOn) {
                        found = true;
                        delays.push_back(p.onset - secondStart);
                    }
                    oldAgain = oldAgain || (p.note == first && p.onset > secondStart + kTransitionHop);
                }
                ++runs;
                if (!found || oldAgain) {
                    ++failures;
                    std::string notes;
                    for (const auto& p : played)
                        notes += " " + std::to_string(p.note) + "@"
                            + std::to_string(p.onset - secondStart).substr(0, 6);
                    ADD_FAILURE() << waveName(c.wave) << " at " << c.rate << " Hz, " << first << " to " << second
                                  << (legato ? " legato" : " after a rest") << ", trial " << trial
                                  << ": note-ons (s from the second onset):" << notes;
                }
            }
        }
    }
    std::sort(delays.begin(), delays.end());
    std::printf("[ LEAPS    ] %-8s %6.0f Hz: %d of %d runs wrong; second note-on after %.1f ms (median), %.1f ms "
                "(latest)\n",
                waveName(c.wave), c.rate, failures, runs, delays.empty() ? 0.0 : 1000.0 * delays[delays.size() / 2],
                delays.empty() ? 0.0 : 1000.0 * delays.back());
}

INSTANTIATE_TEST_SUITE_P(WavesAndRates, LeapTest,
                         ::testing::Values(LeapCase{Wave::Sine, 44100.0}, LeapCase{Wave::Sine, 48000.0},
                                           LeapCase{Wave::Sawtooth, 44100.0}, LeapCase{Wave::Sawtooth, 48000.0},
                                           LeapCase{Wave::Plucked, 44100.0}, LeapCase{Wave::Plucked, 48000.0}),
                         [](const ::testing::TestParamInfo<LeapCase>& info) {
                             return std::string(waveName(info.param.wave)) + "_"
                                 + std::to_string(static_cast<int>(info.param.rate));
                         });

// The checks for a leap must not move a repeated note an octave up: the sung vowel's second
// harmonic sits on its first formant for much of its range, and at a new attack the signal
// repeats at half the period almost as well as at the whole.
TEST(RepeatedNoteTest, ARepeatedSungNoteStaysInItsOctave)
{
    for (double rate : {44100.0, 48000.0}) {
        for (double gap : {0.0, 0.03}) {
            for (int note = 49; note <= 79; note += 2) {
                const std::vector<synth::SynthNote> notes = {
                    {note, 0.2, 0.3, 0.3f}, {note, 0.5 + gap, 0.3, 0.35f}, {note, 0.8 + 2 * gap, 0.3, 0.3f}};
                const auto audio = synth::renderNotes(notes, synth::Timbre::Voice, rate, 1.5);
                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                for (const auto& p : testing::runEngine(engine, defaultSettings(), audio, rate))
                    EXPECT_EQ(p.note, note) << rate << " Hz, gap " << gap << " s, note-on at " << p.onset << " s";
            }
        }
    }
}

// A plucked string's note that keeps ringing under the next one (a guitar's open string, or a note
// let ring). Partials by level, each dying away at its own rate.
void addRingingTone(std::vector<float>& out, double rate, double start, int note, const std::vector<double>& levels,
                    double amplitude, double phase)
{
    const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const auto first = static_cast<std::size_t>(start * rate);
    const auto edge = static_cast<std::size_t>(kEdgeSeconds * rate);
    for (std::size_t k = 1; k <= levels.size(); ++k) {
        if (static_cast<double>(k) * f0 > kHighestPartialHz)
            break;
        const double w = 2.0 * kPi * static_cast<double>(k) * f0 / rate;
        const double decay = (1.5 + 0.9 * static_cast<double>(k)) / rate;
        for (std::size_t n = 0; first + n < out.size(); ++n) {
            const auto t = static_cast<double>(n);
            const double attack = n < edge ? t / static_cast<double>(edge) : 1.0;
            const double partial =
                levels[k - 1] * std::exp(-decay * t) * std::sin(w * t + static_cast<double>(k) * phase);
            out[first + n] += static_cast<float>(amplitude * attack * partial);
        }
    }
}

// The string an octave, a twelfth or two octaves below still rings when the next note is plucked:
// their sum repeats at the old period, yet the new note is the one played, and the old one must
// not come back while it rings on under the new note's decay; plucked again, even softly, it is
// played again.
TEST(RingingNoteTest, ANewNoteOverTheStillRingingOneComesOutAtItsOwnPitch)
{
    const std::vector<double> string = {1.0, 0.5, 0.33, 0.25, 0.2, 0.17, 0.14, 0.12};
    std::mt19937 rng(22);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int interval : {12, 19, 24}) {
            for (int trial = 0; trial < kPhasesPerCase; ++trial) {
                // Up to E5: above it the attack hardly disturbs the short windows at the old period.
                const int first = 43 + static_cast<int>(rng() % static_cast<uint32_t>(76 - 43 - interval + 1));
                const int second = first + interval;
                const double secondStart = kLeadIn + 0.4 + 0.01 * trial;
                const double thirdStart = secondStart + 0.4;
                std::vector<float> audio(static_cast<std::size_t>((thirdStart + 0.6) * rate), 0.0f);
                addRingingTone(audio, rate, kLeadIn, first, string, 0.1, phaseOf(rng));
                addRingingTone(audio, rate, secondStart, second, string, 0.2, phaseOf(rng));
                // Plucked again loudly, or softly enough that the level hardly rises.
                addRingingTone(audio, rate, thirdStart, first, string, trial % 2 == 0 ? 0.3 : 0.08, phaseOf(rng));

                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                const auto played = testing::runEngine(engine, defaultSettings(), audio, rate);
                bool found = false;
                bool oldAgain = false;
                bool third = false;
                std::string notes;
                for (const auto& p : played) {
                    notes += " " + std::to_string(p.note) + "@" + std::to_string(p.onset - secondStart).substr(0, 6);
                    if (p.onset < secondStart)
                        continue;
                    found = found || (p.note == second && p.onset <= secondStart + kLatestNoteOn);
                    if (p.onset < thirdStart)
                        oldAgain = oldAgain || (p.note == first && p.onset > secondStart + kTransitionHop);
                    else
                        third = third || (p.note == first && p.onset <= thirdStart + kLatestNoteOn);
                }
                if (!found || oldAgain || !third) {
                    ++failures;
                    ADD_FAILURE() << rate << " Hz, " << first << " ringing under " << second << ", trial " << trial
                                  << ": note-ons (s from the second onset):" << notes;
                }
            }
        }
    }
    std::printf("[ RINGING  ] %d of %d runs wrong\n", failures, 2 * 3 * kPhasesPerCase);
}

// A plucked note whose upper partials are each a little off their harmonic place (a worn or stiff
// string), so that it repeats only roughly at its period, dying away `speed` times as fast as the
// ringing string of addRingingTone.
void addRoughTone(std::vector<float>& out, double rate, double start, int note, const std::vector<double>& levels,
                  double detune, double speed, double amplitude, std::mt19937& rng)
{
    std::uniform_real_distribution<double> offsetOf(-detune, detune);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const auto first = static_cast<std::size_t>(start * rate);
    const auto edge = static_cast<std::size_t>(kEdgeSeconds * rate);
    for (std::size_t k = 1; k <= levels.size(); ++k) {
        const auto kd = static_cast<double>(k);
        const double fk = kd * f0 * (k == 1 ? 1.0 : 1.0 + offsetOf(rng));
        if (fk > kHighestPartialHz)
            break;
        const double w = 2.0 * kPi * fk / rate;
        const double decay = speed * (1.5 + 0.9 * kd) / rate;
        const double phase = phaseOf(rng);
        for (std::size_t n = 0; first + n < out.size(); ++n) {
            const auto t = static_cast<double>(n);
            const double attack = n < edge ? t / static_cast<double>(edge) : 1.0;
            out[first + n] +=
                static_cast<float>(amplitude * attack * levels[k - 1] * std::exp(-decay * t) * std::sin(w * t + phase));
        }
    }
}

// Over the still ringing string, a softer new note a whole fraction of its period up that repeats
// only roughly and dies away sooner: their sum repeats at the old period a little less well than the
// string alone, with no attack. That is no new pluck of the old string, which must not start again.
TEST(RingingNoteTest, ARoughNewNoteOverTheRingingStringDoesNotPlayItAgain)
{
    const std::vector<double> string = {1.0, 0.5, 0.33, 0.25, 0.2, 0.17, 0.14, 0.12};
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int interval : {12, 19, 24}) {
            for (double detune : {0.02, 0.03}) {
                for (int first = 43; first + interval <= 76; first += 3) {
                    const double secondStart = kLeadIn + 0.4 + 0.003 * (first % 4);
                    std::vector<float> audio(static_cast<std::size_t>((secondStart + 0.7) * rate), 0.0f);
                    addRingingTone(audio, rate, kLeadIn, first, string, 0.1, phaseOf(rng));
                    addRoughTone(audio, rate, secondStart, first + interval, string, detune, 2.0, 0.1, rng);
                    TranscriptionEngine engine;
                    ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                    bool oldAgain = false;
                    std::string notes;
                    for (const auto& p : testing::runEngine(engine, defaultSettings(), audio, rate)) {
                        notes += " " + std::to_string(p.note) + "@"
                            + std::to_string(p.onset - secondStart).substr(0, 6);
                        oldAgain = oldAgain || (p.note == first && p.onset > secondStart + kTransitionHop);
                    }
                    ++runs;
                    if (oldAgain) {
                        ++failures;
                        std::printf("[ RINGING  ] %.0f Hz, %d ringing under the rough %d (%.2f):%s\n", rate, first,
                                    first + interval, detune, notes.c_str());
                    }
                }
            }
        }
    }
    // Where the new note's decay wavers the old string may still start once in a while, so the
    // share of runs is what is checked.
    std::printf("[ RINGING  ] rough new notes: %d of %d runs wrong\n", failures, runs);
    EXPECT_LE(failures, runs / 8);
}

// A new note not much louder than the string still ringing under it: their sum repeats at the new
// note's period far less well than the new note alone, yet the new note is the one played. Where
// the old note holds most of the energy no check can tell; near that edge a few runs may miss,
// so the share of runs is what is checked.
TEST(RingingNoteTest, ANewNoteLittleLouderThanTheRingingOneComesOutAtItsOwnPitch)
{
    const std::vector<double> string = {1.0, 0.5, 0.33, 0.25, 0.2, 0.17, 0.14, 0.12};
    std::mt19937 rng(25);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int interval : {12, 19, 24}) {
            // The first string has lost about half its level by the second onset.
            for (double level : {0.07, 0.08, 0.09}) {
                for (int trial = 0; trial < kPhasesPerCase; ++trial) {
                    const int first = 43 + static_cast<int>(rng() % static_cast<uint32_t>(76 - 43 - interval + 1));
                    const int second = first + interval;
                    const double secondStart = kLeadIn + 0.4 + 0.01 * trial;
                    std::vector<float> audio(static_cast<std::size_t>((secondStart + 0.5) * rate), 0.0f);
                    addRingingTone(audio, rate, kLeadIn, first, string, 0.1, phaseOf(rng));
                    addRingingTone(audio, rate, secondStart, second, string, level, phaseOf(rng));
                    TranscriptionEngine engine;
                    ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                    bool found = false;
                    std::string notes;
                    for (const auto& p : testing::runEngine(engine, defaultSettings(), audio, rate)) {
                        notes += " " + std::to_string(p.note) + "@"
                            + std::to_string(p.onset - secondStart).substr(0, 6);
                        found = found || (p.note == second && p.onset >= secondStart
                                          && p.onset <= secondStart + kLatestNoteOn);
                    }
                    ++runs;
                    if (!found) {
                        ++failures;
                        std::printf("[ RINGING  ] %.0f Hz, %d ringing under %d at %.2f, trial %d:%s\n", rate, first,
                                    second, level, trial, notes.c_str());
                    }
                }
            }
        }
    }
    std::printf("[ RINGING  ] little louder: %d of %d runs wrong\n", failures, runs);
    EXPECT_LE(failures, runs / 6);
}

// What the check for a new note over a ringing one must leave alone: a bowed note whose second
// harmonic swells with its level. The signal then repeats at half the period much better than a
// moment before, as it would with a new note an octave up, but nothing broke the repetition at the
// whole period the way an attack does.
TEST(RingingNoteTest, ASwellOfTheSecondHarmonicStaysInItsOctave)
{
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    for (double rate : {44100.0, 48000.0}) {
        for (int note = 43; note <= 76; note += 3) {
            // Over 40 ms the level doubles and the second harmonic grows from a tenth of the
            // fundamental to three and a half times it.
            const double swell = kLeadIn + 0.4 + 0.002 * (note % 5);
            std::vector<float> audio(static_cast<std::size_t>((swell + 0.6) * rate), 0.0f);
            const double w = 2.0 * kPi * 440.0 * std::pow(2.0, (note - 69) / 12.0) / rate;
            const double phase = phaseOf(rng);
            for (std::size_t n = static_cast<std::size_t>(kLeadIn * rate); n < audio.size(); ++n) {
                const double t = static_cast<double>(n) / rate;
                const double x = std::clamp((t - swell) / 0.04, 0.0, 1.0);
                const double second = 0.1 + 3.4 * x;
                const double fade = std::min(1.0, (t - kLeadIn) / kEdgeSeconds);
                const double angle = w * static_cast<double>(n) + phase;
                const double wave = std::sin(angle) + second * std::sin(2.0 * angle) + 0.3 * std::sin(3.0 * angle);
                audio[n] = static_cast<float>(fade * 0.1 * (1.0 + x) * wave / (1.3 + second));
            }
            TranscriptionEngine engine;
            ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
            const auto played = testing::runEngine(engine, defaultSettings(), audio, rate);
            EXPECT_FALSE(played.empty()) << rate << " Hz, note " << note;
            for (const auto& p : played)
                EXPECT_EQ(p.note, note) << rate << " Hz: note-on at " << p.onset - swell << " s from the swell";
        }
    }
}

// A held tone that fades out slowly once it ends while the next swells in: harmonics at 1/k, each
// up to the decimation filter's cutoff.
void addSlurredTone(std::vector<float>& out, double rate, double start, double end, int note, double phase)
{
    constexpr double kSwellSeconds = 0.05;
    constexpr double kFadeSeconds = 0.04; // time constant
    const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const auto first = static_cast<std::size_t>(start * rate);
    for (int k = 1; k * f0 <= kHighestPartialHz; ++k) {
        const double w = 2.0 * kPi * k * f0 / rate;
        for (std::size_t n = first; n < out.size(); ++n) {
            const double t = static_cast<double>(n) / rate;
            const double level = t < end ? std::min(1.0, (t - start) / kSwellSeconds)
                                         : std::exp(-(t - end) / kFadeSeconds);
            out[n] += static_cast<float>(0.1 * level / k * std::sin(w * static_cast<double>(n - first) + k * phase));
        }
    }
}

// Slurred a fifth or a fourth, the fading note and the next one together repeat at a period both
// divide, a whole multiple of the old one, where neither has a partial: no note may start there
// (a twelfth below the lower tone of a fifth, two octaves and a fifth below that of a fourth).
TEST(SlurTest, TheSumOfTwoTonesAFifthOrAFourthApartPlaysNothingAtTheirCommonPeriod)
{
    std::mt19937 rng(24);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int interval : {-7, -5, 5, 7}) {
            for (int first = 52; first <= 76; first += 4) {
                const int second = first + interval;
                const int common = std::min(first, second) - (std::abs(interval) == 7 ? 12 : 19);
                const double secondStart = kLeadIn + 0.4 + 0.003 * (first % 4);
                std::vector<float> audio(static_cast<std::size_t>((secondStart + 0.8) * rate), 0.0f);
                addSlurredTone(audio, rate, kLeadIn, secondStart, first, phaseOf(rng));
                addSlurredTone(audio, rate, secondStart, secondStart + 0.5, second, phaseOf(rng));
                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                bool wrong = false;
                bool found = false;
                std::string notes;
                for (const auto& p : testing::runEngine(engine, defaultSettings(), audio, rate)) {
                    notes += " " + std::to_string(p.note) + "@" + std::to_string(p.onset - secondStart).substr(0, 6);
                    wrong = wrong || p.note == common;
                    found = found || (p.note == second && p.onset >= secondStart);
                }
                ++runs;
                if (wrong || !found) {
                    ++failures;
                    ADD_FAILURE() << rate << " Hz, " << first << " slurred to " << second
                                  << ": note-ons (s from the second onset):" << notes;
                }
            }
        }
    }
    std::printf("[ SLUR     ] %d of %d runs wrong\n", failures, runs);
}

// A string left ringing while another note over it dies away quickly (a damped pluck): once that
// note is gone only the old string sounds, but nothing played it again, so it must not start
// again. Plucked again, it is played again.
TEST(RingingNoteTest, TheStringLeftRingingIsNotPlayedAgainWithoutAnAttack)
{
    const std::vector<double> string = {1.0, 0.5, 0.33, 0.25, 0.2, 0.17, 0.14, 0.12};
    std::mt19937 rng(27);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int interval : {6, 13, 18}) {
            for (int first = 43; first + interval <= 76; first += 5) {
                const int second = first + interval;
                const double secondStart = kLeadIn + 0.4 + 0.004 * (first % 3);
                const double thirdStart = secondStart + 0.6;
                std::vector<float> audio(static_cast<std::size_t>((thirdStart + 0.4) * rate), 0.0f);
                addRingingTone(audio, rate, kLeadIn, first, string, 0.1, phaseOf(rng));
                // The damped note: loud at its attack, gone within about 0.15 s.
                std::vector<float> damped(audio.size(), 0.0f);
                addRingingTone(damped, rate, secondStart, second, string, 0.15, phaseOf(rng));
                const auto begin = static_cast<std::size_t>(secondStart * rate);
                for (std::size_t n = begin; n < audio.size(); ++n)
                    audio[n] += damped[n] * static_cast<float>(std::exp(-30.0 * static_cast<double>(n - begin) / rate));
                addRingingTone(audio, rate, thirdStart, first, string, 0.2, phaseOf(rng));
                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                bool oldAgain = false;
                bool third = false;
                std::string notes;
                for (const auto& p : testing::runEngine(engine, defaultSettings(), audio, rate)) {
                    notes += " " + std::to_string(p.note) + "@" + std::to_string(p.onset - secondStart).substr(0, 6);
                    if (p.onset < thirdStart)
                        oldAgain = oldAgain || (p.note == first && p.onset > secondStart + kTransitionHop);
                    else
                        third = third || (p.note == first && p.onset <= thirdStart + kLatestNoteOn);
                }
                ++runs;
                if (oldAgain || !third) {
                    ++failures;
                    std::printf("[ RINGING  ] %.0f Hz, %d ringing under the damped %d:%s\n", rate, first, second,
                                notes.c_str());
                }
            }
        }
    }
    // A rise that breaks the repetition may be a soft pluck of the old string and lets it start
    // again; where the damped note's decay wavers like that a run may miss, so the share of runs is
    // what is checked.
    std::printf("[ RINGING  ] left ringing: %d of %d runs wrong\n", failures, runs);
    EXPECT_LE(failures, runs / 6);
}

// The string left ringing under two damped notes in turn: the second's attack may play any note
// again, but only within the attack window; once that note has faded the old string rings on as
// before, and nothing played it again. Plucked again, it is played again.
TEST(RingingNoteTest, AnotherAttackDoesNotPlayTheStringLeftRingingOnceItsNoteHasFaded)
{
    const std::vector<double> string = {1.0, 0.5, 0.33, 0.25, 0.2, 0.17, 0.14, 0.12};
    struct Damped {
        int second; // semitones above the ringing string
        int third;
    };
    const Damped cases[] = {{6, 13}, {13, 18}, {18, 6}, {8, 15}};
    std::mt19937 rng(28);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (const Damped& d : cases) {
            for (int first = 43; first + std::max(d.second, d.third) <= 76; first += 6) {
                const double secondStart = kLeadIn + 0.4 + 0.004 * (first % 3);
                const double thirdStart = secondStart + 0.45;
                const double againStart = thirdStart + 0.6;
                std::vector<float> audio(static_cast<std::size_t>((againStart + 0.4) * rate), 0.0f);
                addRingingTone(audio, rate, kLeadIn, first, string, 0.1, phaseOf(rng));
                // Each damped note loud at its attack and gone within about 0.15 s.
                for (const auto& [start, note] : {std::pair{secondStart, first + d.second},
                                                  std::pair{thirdStart, first + d.third}}) {
                    std::vector<float> damped(audio.size(), 0.0f);
                    addRingingTone(damped, rate, start, note, string, 0.15, phaseOf(rng));
                    const auto begin = static_cast<std::size_t>(start * rate);
                    for (std::size_t n = begin; n < audio.size(); ++n)
                        audio[n] +=
                            damped[n] * static_cast<float>(std::exp(-30.0 * static_cast<double>(n - begin) / rate));
                }
                addRingingTone(audio, rate, againStart, first, string, 0.2, phaseOf(rng));
                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                bool oldAgain = false;
                bool again = false;
                std::string notes;
                for (const auto& p : testing::runEngine(engine, defaultSettings(), audio, rate)) {
                    notes += " " + std::to_string(p.note) + "@" + std::to_string(p.onset - thirdStart).substr(0, 6);
                    if (p.onset < againStart)
                        oldAgain = oldAgain || (p.note == first && p.onset > thirdStart + kLatestNoteOn);
                    else
                        again = again || (p.note == first && p.onset <= againStart + kLatestNoteOn);
                }
                ++runs;
                if (oldAgain || !again) {
                    ++failures;
                    std::printf("[ RINGING  ] %.0f Hz, %d ringing under the damped %d and %d:%s\n", rate, first,
                                first + d.second, first + d.third, notes.c_str());
                }
            }
        }
    }
    std::printf("[ RINGING  ] two damped notes: %d of %d runs wrong\n", failures, runs);
    EXPECT_LE(failures, runs / 10);
}

// A tone of harmonics at 1/k that decays from `start` until `end`, then fades out quickly;
// `attack` s to reach its level.
void addDecayingTone(std::vector<float>& out, double rate, double start, double end, int note, double level,
                     double attack, double phase)
{
    constexpr double kDecaySeconds = 0.25; // time constant while it sounds
    constexpr double kFadeSeconds = 0.03;  // time constant after it ends
    const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const auto first = static_cast<std::size_t>(start * rate);
    for (int k = 1; k * f0 <= kHighestPartialHz; ++k) {
        const double w = 2.0 * kPi * k * f0 / rate;
        for (std::size_t n = first; n < out.size(); ++n) {
            const double t = static_cast<double>(n) / rate;
            const double rise = std::min(1.0, (t - start) / attack);
            const double decay = std::exp(-(std::min(t, end) - start) / kDecaySeconds)
                * (t < end ? 1.0 : std::exp(-(t - end) / kFadeSeconds));
            out[n] += static_cast<float>(level * rise * decay / k
                                         * std::sin(w * static_cast<double>(n - first) + k * phase));
        }
    }
}

// What the engine plays from the second tone's onset on: the first tone again, the second tone
// (no later than `latest` after its onset), and every note-on for the failure message.
struct SecondTone {
    bool oldAgain = false;
    bool found = false;
    std::string notes;
};

SecondTone judgeSecondTone(TranscriptionEngine& engine, const std::vector<float>& audio, double rate, int first,
                           int second, double secondStart, double latest = 1e9)
{
    SecondTone out;
    for (const auto& p : testing::runEngine(engine, defaultSettings(), audio, rate)) {
        out.notes += " " + std::to_string(p.note) + "@" + std::to_string(p.onset - secondStart).substr(0, 6);
        out.oldAgain = out.oldAgain || (p.note == first && p.onset >= secondStart);
        out.found = out.found || (p.note == second && p.onset >= secondStart && p.onset <= secondStart + latest);
    }
    return out;
}

// Played legato a whole fraction of the period up, the new note's attack raises the level while
// the signal still repeats at the old period (the new period divides it): that is no new attack of
// the old pitch, which must not start again.
TEST(LegatoLeapTest, TheAttackOfANoteAWholeFractionUpDoesNotPlayTheOldPitchAgain)
{
    std::mt19937 rng(26);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int interval : {12, 19, 24}) {
            for (int first = 48; first + interval <= 86; first += 3) {
                const int second = first + interval;
                const double secondStart = kLeadIn + 0.4 + 0.003 * (first % 4);
                std::vector<float> audio(static_cast<std::size_t>((secondStart + 0.6) * rate), 0.0f);
                addDecayingTone(audio, rate, kLeadIn, secondStart, first, 0.1, 0.01, phaseOf(rng));
                addDecayingTone(audio, rate, secondStart, secondStart + 0.4, second, 0.08, 0.02, phaseOf(rng));
                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                const auto [oldAgain, found, notes] = judgeSecondTone(engine, audio, rate, first, second, secondStart);
                ++runs;
                if (oldAgain || !found) {
                    ++failures;
                    ADD_FAILURE() << rate << " Hz, " << first << " to " << second
                                  << " legato: note-ons (s from the second onset):" << notes;
                }
            }
        }
    }
    std::printf("[ LEGATO   ] whole fractions: %d of %d runs wrong\n", failures, runs);
}

// A tone of harmonics at 1/k that sounds from `start` until `end` and then dies away with the time
// constant `tail` (a bow lifted in a reverberant room); `attack` s to reach its level.
void addTailedTone(std::vector<float>& out, double rate, double start, double end, double tail, int note,
                   double level, double attack, double phase)
{
    const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const auto first = static_cast<std::size_t>(start * rate);
    for (int k = 1; k * f0 <= kHighestPartialHz; ++k) {
        const double w = 2.0 * kPi * k * f0 / rate;
        for (std::size_t n = first; n < out.size(); ++n) {
            const double t = static_cast<double>(n) / rate;
            const double env = std::min(1.0, (t - start) / attack) * (t < end ? 1.0 : std::exp(-(t - end) / tail));
            out[n] += static_cast<float>(level * env / k * std::sin(w * static_cast<double>(n - first) + k * phase));
        }
    }
}

// After a short gap, the old tone's tail still sounding, a new tone a leap away begins. Up by a
// whole fraction of the old period, its attack hardly disturbs the repetition there, yet it must
// come out at its own pitch in time; down, its attack must not start the old pitch again. The old
// pitch may still start once where the tail holds the detector through the new attack, so the
// share of runs is what is checked.
TEST(GapTest, ALeapAfterAShortGapComesOutAtItsOwnPitchInTime)
{
    constexpr double kShortGapSeconds = 0.1;
    constexpr double kDyingSeconds = 0.08; // time constant of the tail
    std::mt19937 rng(30);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int interval : {-12, -19, -24, 12, 19, 24}) {
            for (int lower = 48; lower + std::abs(interval) <= 86; lower += 3) {
                const int first = interval < 0 ? lower + std::abs(interval) : lower;
                const int second = first + interval;
                const double end = kLeadIn + 0.4;
                const double secondStart = end + kShortGapSeconds + 0.002 * (lower % 3);
                std::vector<float> audio(static_cast<std::size_t>((secondStart + 0.5) * rate), 0.0f);
                addTailedTone(audio, rate, kLeadIn, end, kDyingSeconds, first, 0.1, 0.03, phaseOf(rng));
                addTailedTone(audio, rate, secondStart, secondStart + 0.4, kDyingSeconds, second, 0.1, 0.03,
                              phaseOf(rng));
                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                const auto [oldAgain, found, notes] =
                    judgeSecondTone(engine, audio, rate, first, second, secondStart, kLatestNoteOn);
                ++runs;
                if (oldAgain || !found) {
                    ++failures;
                    std::printf("[ GAP      ] %.0f Hz, %d to %d:%s\n", rate, first, second, notes.c_str());
                }
            }
        }
    }
    std::printf("[ GAP      ] %d of %d runs wrong\n", failures, runs);
    EXPECT_LE(failures, runs / 20);
}

// After a short gap a fourth or a fifth from the tail of the last tone (a long reverberation, a
// slow bow attack): the tail and the new tone together repeat at a period both divide, a whole
// multiple of the old one, where neither has a partial. No note may start there, and the new tone
// must come out at its own pitch.
TEST(GapTest, AFourthOrAFifthOverTheTailOfTheLastTonePlaysNothingAtTheirCommonPeriod)
{
    constexpr double kShortGapSeconds = 0.1;
    constexpr double kDyingSeconds = 0.2;  // time constant of the tail
    constexpr double kBowSeconds = 0.06;   // attack
    std::mt19937 rng(32);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int interval : {-7, -5, 5, 7}) {
            for (int first = 52; first <= 79; first += 3) {
                const int second = first + interval;
                const int common = std::min(first, second) - (std::abs(interval) == 7 ? 12 : 19);
                const double end = kLeadIn + 0.4;
                const double secondStart = end + kShortGapSeconds + 0.002 * (first % 3);
                std::vector<float> audio(static_cast<std::size_t>((secondStart + 0.5) * rate), 0.0f);
                addTailedTone(audio, rate, kLeadIn, end, kDyingSeconds, first, 0.1, kBowSeconds, phaseOf(rng));
                addTailedTone(audio, rate, secondStart, secondStart + 0.4, kDyingSeconds, second, 0.1, kBowSeconds,
                              phaseOf(rng));
                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                bool wrong = false;
                bool found = false;
                std::string notes;
                for (const auto& p : testing::runEngine(engine, defaultSettings(), audio, rate)) {
                    notes += " " + std::to_string(p.note) + "@" + std::to_string(p.onset - secondStart).substr(0, 6);
                    const int below = second - p.note;
                    wrong = wrong || p.note == common || below == 12 || below == 19 || below == 24;
                    found = found || (p.note == second && p.onset >= secondStart);
                }
                ++runs;
                if (wrong || !found) {
                    ++failures;
                    ADD_FAILURE() << rate << " Hz, " << first << " to " << second
                                  << " after a short gap: note-ons (s from the second onset):" << notes;
                }
            }
        }
    }
    std::printf("[ GAP      ] fourths and fifths: %d of %d runs wrong\n", failures, runs);
}

// A low string with almost nothing at its fundamental and its odd partials beating (a sampled
// guitar's lowest notes): in each trough of the beat the signal repeats at half its period nearly
// as well as at the period, and the detector, its estimate a little sharp of the octave with the
// stiff string's partials, may read the octave above, though nothing was played there and the
// level did not rise.
void addBeatingLowString(std::vector<float>& out, double rate, double start, int note, double beatHz, double phase)
{
    constexpr double kStiffness = 0.001;
    constexpr double kDecaySeconds = 1.5;
    constexpr double kLevels[6] = {0.005, 1.0, 0.6, 0.5, 0.3, 0.25};
    const double w = 2.0 * kPi * 440.0 * std::pow(2.0, (note - 69) / 12.0) / rate;
    const auto first = static_cast<std::size_t>(start * rate);
    for (std::size_t n = first; n < out.size(); ++n) {
        const double t = static_cast<double>(n - first) / rate;
        const double fade = std::min(1.0, t / kEdgeSeconds) * std::exp(-t / kDecaySeconds);
        const double odd = 0.65 + 0.35 * std::cos(2.0 * kPi * beatHz * t);
        const double angle = w * static_cast<double>(n - first) + phase;
        double wave = 0.0;
        for (int k = 1; k <= 6; ++k) {
            const double stretch = 1.0 + kStiffness * k * k; // a stiff string's partials run sharp
            wave += kLevels[k - 1] * (k % 2 == 1 && k > 1 ? odd : 1.0) * std::sin(k * stretch * angle);
        }
        out[n] += static_cast<float>(0.1 * fade * wave);
    }
}

// A few runs still go wrong where the detector flips before the tone has settled or after it has
// ended; without the check for the sounding note almost every run did.
TEST(RingingNoteTest, ABeatingLowStringIsNotReadAnOctaveUp)
{
    std::mt19937 rng(27);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int note = 40; note <= 44; ++note) {
            for (int trial = 0; trial < kPhasesPerCase; ++trial) {
                const double beat = 1.6 + 0.3 * trial; // the first trough 0.2 to 0.3 s in
                std::vector<float> audio(static_cast<std::size_t>((kLeadIn + 1.2) * rate), 0.0f);
                addBeatingLowString(audio, rate, kLeadIn + 0.001 * trial, note, beat, phaseOf(rng));
                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                bool up = false;
                bool found = false;
                std::string notes;
                for (const auto& p : testing::runEngine(engine, defaultSettings(kProfilePlucked), audio, rate)) {
                    notes += " " + std::to_string(p.note) + "@" + std::to_string(p.onset - kLeadIn).substr(0, 6);
                    up = up || p.note != note;
                    found = found || p.note == note;
                }
                ++runs;
                if (up || !found) {
                    ++failures;
                    std::printf("[ BEATING  ] %.0f Hz, note %d, beat %.1f Hz:%s\n", rate, note, beat, notes.c_str());
                }
            }
        }
    }
    std::printf("[ BEATING  ] %d of %d runs wrong\n", failures, runs);
    EXPECT_LE(failures, runs / 6);
}

// A sampled guitar's lowest notes, held for a second: next to nothing at the fundamental, the
// second partial by far the strongest and beating with the second partial of a string a semitone
// below that rings along (`alongLevel` of it), the odd partials weak but there. Half the period
// repeats nearly as well as the period, and in the swells of the beat the detector reads the octave
// above; the third partial is the one sign that the lower note still sounds.
void addLowString(std::vector<float>& out, double rate, double start, int note, double amplitude, double alongLevel,
                  std::mt19937& rng)
{
    constexpr double kStiffness = 0.0005;
    constexpr double kDecaySeconds = 1.5;
    constexpr double kHeldSeconds = 1.0;
    constexpr double kLevels[5] = {0.05, 1.0, 0.38, 0.19, 0.13};
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    double phases[6];
    for (double& p : phases)
        p = phaseOf(rng);
    const auto first = static_cast<std::size_t>(start * rate);
    const auto last = std::min(out.size(), first + static_cast<std::size_t>(kHeldSeconds * rate));
    for (std::size_t n = first; n < last; ++n) {
        const double t = static_cast<double>(n - first) / rate;
        double x = 0.0;
        for (int k = 1; k <= 5; ++k)
            x += kLevels[k - 1] * std::sin(2.0 * kPi * k * f0 * (1.0 + kStiffness * k * k) * t + phases[k - 1]);
        x += alongLevel * std::sin(2.0 * kPi * 2.0 * f0 * std::pow(2.0, -1.0 / 12.0) * t + phases[5]);
        out[n] += static_cast<float>(amplitude * std::min(1.0, t / kEdgeSeconds) * std::exp(-t / kDecaySeconds) * x);
    }
}

// Once the low note has come out it must not turn into the octave above while it rings: nothing
// was played there. Where the detector reads the octave from the first window on the low note may
// come out late or not at all; those runs count as wrong too, so the share of runs is checked. With
// the string along nearly as loud the estimate falls between the two beating partials and more runs
// go wrong. Without the check for the low note's third partial most runs went wrong at either level;
// without also trying the last note's own period, a quarter of the runs more with the louder one.
TEST(RingingNoteTest, ALowStringBeatingAlongWithAnotherIsNotReadAnOctaveUpWhileItRings)
{
    struct AlongCase {
        double level;   // of the low string's second partial
        double allowed; // share of runs that may go wrong
    };
    std::mt19937 rng(34);
    for (const AlongCase c : {AlongCase{0.5, 0.25}, AlongCase{0.8, 0.5}}) {
        int failures = 0;
        int runs = 0;
        for (double rate : {44100.0, 48000.0}) {
            for (int note = 40; note <= 44; ++note) {
                for (int trial = 0; trial < kPhasesPerCase; ++trial) {
                    std::vector<float> audio(static_cast<std::size_t>((kLeadIn + 1.3) * rate), 0.0f);
                    addLowString(audio, rate, kLeadIn + 0.001 * trial, note, 0.1, c.level, rng);
                    TranscriptionEngine engine;
                    ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                    bool found = false;
                    bool up = false;
                    std::string notes;
                    for (const auto& p : testing::runEngine(engine, defaultSettings(), audio, rate)) {
                        notes += " " + std::to_string(p.note) + "@" + std::to_string(p.onset - kLeadIn).substr(0, 6);
                        up = up || (found && p.note == note + 12);
                        found = found || p.note == note;
                    }
                    ++runs;
                    if (up || !found) {
                        ++failures;
                        std::printf("[ BEATING  ] along %.1f, %.0f Hz, note %d:%s\n", c.level, rate, note,
                                    notes.c_str());
                    }
                }
            }
        }
        std::printf("[ BEATING  ] along %.1f: %d of %d runs wrong\n", c.level, failures, runs);
        EXPECT_LE(failures, static_cast<int>(c.allowed * runs)) << "string along at " << c.level;
    }
}

// The note an octave above such a low string plucked while the string still rings: their sum
// repeats better at the old period than at the new one, and the old string's third partial is still
// there, yet the new note's attack, a jump in level, shows that it was played. It must come out at
// its own pitch in time. Where the attack plays the old string again the new note may still come
// late, so the share of runs is checked; without the attack check twice as many runs were late.
TEST(RingingNoteTest, AnOctavePluckedOverARingingLowStringComesOutInTime)
{
    constexpr double kSecondStart = kLeadIn + 0.5;
    constexpr double kSecondLevels[4] = {1.0, 0.5, 0.3, 0.2}; // a plain plucked tone
    constexpr double kSecondDecaySeconds = 1.5;
    std::mt19937 rng(35);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int note = 45; note <= 52; ++note) {
            for (int trial = 0; trial < kPhasesPerCase; ++trial) {
                std::vector<float> audio(static_cast<std::size_t>((kSecondStart + 0.6) * rate), 0.0f);
                addLowString(audio, rate, kLeadIn, note, 0.06, 0.0, rng);
                const double start = kSecondStart + 0.001 * trial;
                const double f0 = 440.0 * std::pow(2.0, (note + 12 - 69) / 12.0);
                double phases[4];
                for (double& p : phases)
                    p = phaseOf(rng);
                for (auto n = static_cast<std::size_t>(start * rate); n < audio.size(); ++n) {
                    const double t = static_cast<double>(n) / rate - start;
                    double x = 0.0;
                    for (int k = 1; k <= 4; ++k)
                        x += kSecondLevels[k - 1] * std::sin(2.0 * kPi * k * f0 * t + phases[k - 1]);
                    const double fade = std::min(1.0, t / kEdgeSeconds) * std::exp(-t / kSecondDecaySeconds);
                    audio[n] += static_cast<float>(0.1 * fade * x);
                }
                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                const auto result = judgeSecondTone(engine, audio, rate, note, note + 12, start, kLatestNoteOn);
                ++runs;
                if (!result.found) {
                    ++failures;
                    std::printf("[ RINGING  ] octave over a low string, %.0f Hz, %d:%s\n", rate, note,
                                result.notes.c_str());
                }
            }
        }
    }
    std::printf("[ RINGING  ] octaves over a low string: %d of %d runs late\n", failures, runs);
    EXPECT_LE(failures, 3 * runs / 8);
}

// A bowed tone of harmonics at 1/k whose partial `early` speaks at once while the others take
// `attack` s to come in (a bow catching the string).
void addCatchingTone(std::vector<float>& out, double rate, double start, int note, int early, double attack,
                     double phase)
{
    constexpr double kCatchSeconds = 0.005;
    const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const auto first = static_cast<std::size_t>(start * rate);
    for (int k = 1; k * f0 <= kHighestPartialHz; ++k) {
        const double w = 2.0 * kPi * k * f0 / rate;
        const double rise = k == early ? kCatchSeconds : attack;
        for (std::size_t n = first; n < out.size(); ++n) {
            const double t = static_cast<double>(n) / rate;
            out[n] += static_cast<float>(0.1 * std::min(1.0, (t - start) / rise) / k
                                         * std::sin(w * static_cast<double>(n - first) + k * phase));
        }
    }
}

// A bowed tone whose reverberant tail still holds its note when the next, a leap below, comes in
// after a short gap, the partial at the old pitch first: that rise under the tail is no new attack
// of the old pitch, which must not start again, while the new tone still comes out at its own pitch.
// Where the early partial alone fills the first hop of the attack, the signal still repeats at the
// old period and the old pitch may start again, so the share of runs is checked.
TEST(GapTest, ASlowAttackBelowTheTailOfTheLastToneDoesNotPlayItAgain)
{
    constexpr double kShortGapSeconds = 0.1;
    constexpr double kLongTailSeconds = 0.05; // time constant: the old note still sounds at the next attack
    constexpr double kSlowAttackSeconds = 0.08;
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int interval : {-12, -19, -24}) {
            for (int second = 48; second - interval <= 86; second += 3) {
                const int first = second - interval;
                const double end = kLeadIn + 0.4;
                const double secondStart = end + kShortGapSeconds + 0.002 * (second % 3);
                std::vector<float> audio(static_cast<std::size_t>((secondStart + 0.5) * rate), 0.0f);
                addTailedTone(audio, rate, kLeadIn, end, kLongTailSeconds, first, 0.1, 0.03, phaseOf(rng));
                addCatchingTone(audio, rate, secondStart, second, first == second + 12 ? 2 : (first == second + 19 ? 3 : 4),
                                kSlowAttackSeconds, phaseOf(rng));
                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                const auto [oldAgain, found, notes] = judgeSecondTone(engine, audio, rate, first, second, secondStart);
                ++runs;
                if (oldAgain || !found) {
                    ++failures;
                    std::printf("[ GAP      ] slow attack, %.0f Hz, %d to %d:%s\n", rate, first, second, notes.c_str());
                }
            }
        }
    }
    std::printf("[ GAP      ] slow attacks under a tail: %d of %d runs wrong\n", failures, runs);
    EXPECT_LE(failures, runs / 3);
}

// A high sampled tone left to fade whose loop holds three periods that differ a little: its main
// partials die away faster than that difference, which repeats only at three periods (at two and
// four thirds of the tone's frequency, nothing at one third). As the tone fades the signal repeats
// better at three periods than at one, but nothing is played a twelfth below it.
TEST(RingingNoteTest, AFadingHighToneIsNotReadAtThreeTimesItsPeriod)
{
    constexpr double kFadeSeconds = 0.25; // time constant of the main partials
    constexpr double kDampedAt = 0.95; // s after the onset the string is damped
    constexpr double kDampSeconds = 0.05; // time constant once damped
    constexpr double kLoopFadeSeconds = 0.5; // time constant of the loop's difference
    std::mt19937 rng(33);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int note = 70; note <= 79; ++note) {
            for (int trial = 0; trial < kPhasesPerCase; ++trial) {
                const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
                const double loop = 0.07 + 0.005 * trial; // of the main partials' level
                std::vector<float> audio(static_cast<std::size_t>((kLeadIn + 1.5) * rate), 0.0f);
                const auto first = static_cast<std::size_t>(kLeadIn * rate);
                std::vector<double> phases;
                for (int k = 1; k * f0 <= kHighestPartialHz; ++k)
                    phases.push_back(phaseOf(rng));
                const double loopPhase = phaseOf(rng);
                for (std::size_t n = first; n < audio.size(); ++n) {
                    const double t = static_cast<double>(n - first) / rate;
                    double x = 0.0;
                    for (std::size_t k = 1; k <= phases.size(); ++k)
                        x += std::exp(-t / kFadeSeconds) / static_cast<double>(k)
                            * std::sin(2.0 * kPi * static_cast<double>(k) * f0 * t + phases[k - 1]);
                    const double w = 2.0 * kPi * f0 / 3.0 * t + loopPhase;
                    x += loop * std::exp(-t / kLoopFadeSeconds) * (std::sin(2.0 * w) + std::sin(4.0 * w + 1.0));
                    const double damped = t < kDampedAt ? 1.0 : std::exp(-(t - kDampedAt) / kDampSeconds);
                    audio[n] = static_cast<float>(0.2 * std::min(1.0, t / kEdgeSeconds) * damped * x);
                }
                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                bool wrong = false;
                bool found = false;
                std::string notes;
                for (const auto& p : testing::runEngine(engine, defaultSettings(kProfilePlucked), audio, rate)) {
                    notes += " " + std::to_string(p.note) + "@" + std::to_string(p.onset - kLeadIn).substr(0, 6);
                    wrong = wrong || p.note == note - 19;
                    found = found || p.note == note;
                }
                ++runs;
                if (wrong || !found) {
                    ++failures;
                    std::printf("[ FADING   ] %.0f Hz, note %d, loop %.3f:%s\n", rate, note, loop, notes.c_str());
                }
            }
        }
    }
    std::printf("[ FADING   ] %d of %d runs wrong\n", failures, runs);
    EXPECT_LE(failures, runs / 20);
}

// A tone a twelfth above a low string that sounds faintly with it (the old string caught again by
// the new attack): the sum repeats at the low string's period better than at the tone's own, but
// the low string's own partials, those that are not the tone's, hold only about a tenth of the
// power. Nothing may start at the low string's pitch, and the tone must come out in time.
void addToneOverFaintString(std::vector<float>& out, double rate, double start, int low, double faint, double phase)
{
    constexpr double kDecaySeconds = 1.0;
    constexpr double kAttackSeconds = 0.003;
    constexpr int kStringPartials[4] = {1, 2, 4, 5};
    constexpr double kStringLevels[4] = {1.0, 0.7, 0.3, 0.2};
    const double f0 = 440.0 * std::pow(2.0, (low - 69) / 12.0);
    const auto first = static_cast<std::size_t>(start * rate);
    for (std::size_t n = first; n < out.size(); ++n) {
        const double t = static_cast<double>(n - first) / rate;
        const double env = std::min(1.0, t / kAttackSeconds) * std::exp(-t / kDecaySeconds);
        double x = 0.0;
        for (int k = 3; k * f0 <= kHighestPartialHz; k += 3)
            x += 3.0 / k * std::sin(2.0 * kPi * k * f0 * t + k * phase);
        for (int i = 0; i < 4; ++i) {
            const int k = kStringPartials[i];
            x += faint * kStringLevels[i] * std::sin(2.0 * kPi * k * f0 * t + 2.3 * k * phase);
        }
        out[n] += static_cast<float>(0.1 * env * x);
    }
}

TEST(TwelfthTest, AToneOverAFaintStringATwelfthBelowComesOutAtItsOwnPitch)
{
    std::mt19937 rng(34);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int low = 41; low <= 62; low += 3) {
            for (int trial = 0; trial < kPhasesPerCase; ++trial) {
                const double faint = 0.3 + 0.03 * trial; // 8 to 13 % of the power
                const double end = kLeadIn + kToneSeconds;
                const double secondStart = end + kRestSeconds + 0.002 * trial;
                std::vector<float> audio(static_cast<std::size_t>((secondStart + 0.6) * rate), 0.0f);
                addTailedTone(audio, rate, kLeadIn, end, 0.03, low, 0.1, 0.003, phaseOf(rng));
                addToneOverFaintString(audio, rate, secondStart, low, faint, phaseOf(rng));
                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                const auto [oldAgain, found, notes] =
                    judgeSecondTone(engine, audio, rate, low, low + 19, secondStart, kLatestNoteOn);
                ++runs;
                if (oldAgain || !found) {
                    ++failures;
                    std::printf("[ TWELFTH  ] %.0f Hz, %d over %d, faint %.2f:%s\n", rate, low + 19, low, faint,
                                notes.c_str());
                }
            }
        }
    }
    std::printf("[ TWELFTH  ] %d of %d runs wrong\n", failures, runs);
    EXPECT_LE(failures, runs / 20);
}

// The string left ringing under a damped note, then another note's attack: as long as the string's
// own partials gained nothing with it, that attack was not the string's, which must not start again
// in its window. Plucked again, even softly, it is played again.
TEST(RingingNoteTest, AnAttackThatLeavesTheRingingStringAsItWasDoesNotPlayItAgain)
{
    const std::vector<double> string = {1.0, 0.5, 0.33, 0.25, 0.2, 0.17, 0.14, 0.12};
    const int intervals[][2] = {{13, 19}, {18, 24}, {6, 19}, {13, 24}};
    std::mt19937 rng(35);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (const auto& d : intervals) {
            for (int first = 43; first + std::max(d[0], d[1]) <= 76; first += 4) {
                for (const auto& [third, again] : {std::pair{0.15, 0.2}, std::pair{0.08, 0.07}}) {
                    const double secondStart = kLeadIn + 0.4 + 0.004 * (first % 3);
                    const double thirdStart = secondStart + 0.45;
                    const double againStart = thirdStart + 0.6;
                    std::vector<float> audio(static_cast<std::size_t>((againStart + 0.4) * rate), 0.0f);
                    addRingingTone(audio, rate, kLeadIn, first, string, 0.1, phaseOf(rng));
                    for (const auto& [start, note, level] : {std::tuple{secondStart, first + d[0], 0.15},
                                                              std::tuple{thirdStart, first + d[1], third}}) {
                        std::vector<float> damped(audio.size(), 0.0f);
                        addRingingTone(damped, rate, start, note, string, level, phaseOf(rng));
                        const auto begin = static_cast<std::size_t>(start * rate);
                        for (std::size_t n = begin; n < audio.size(); ++n)
                            audio[n] += damped[n]
                                * static_cast<float>(std::exp(-30.0 * static_cast<double>(n - begin) / rate));
                    }
                    addRingingTone(audio, rate, againStart, first, string, again, phaseOf(rng));
                    TranscriptionEngine engine;
                    ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                    bool oldAgain = false;
                    bool played = false;
                    std::string notes;
                    for (const auto& p : testing::runEngine(engine, defaultSettings(), audio, rate)) {
                        notes += " " + std::to_string(p.note) + "@" + std::to_string(p.onset - thirdStart).substr(0, 6);
                        if (p.onset < againStart)
                            oldAgain = oldAgain || (p.note == first && p.onset > thirdStart + kTransitionHop);
                        else
                            played = played || (p.note == first && p.onset <= againStart + kLatestNoteOn);
                    }
                    ++runs;
                    if (oldAgain || !played) {
                        ++failures;
                        std::printf("[ REPLAY   ] %.0f Hz, %d under %d and %d, again at %.2f:%s\n", rate, first,
                                    first + d[0], first + d[1], again, notes.c_str());
                    }
                }
            }
        }
    }
    std::printf("[ REPLAY   ] %d of %d runs wrong\n", failures, runs);
    EXPECT_LE(failures, runs / 20);
}

// A pluck that ends the last note a fifth above, whose string rings on softly: the two repeat
// together at the period an octave below the new note, where the old string's partials are the
// odd ones, and the pluck's thump adds a little at that octave's fundamental. The new note's own
// period repeats a little worse than the common one, yet the odd partials hold almost nothing in
// the attack: the new note must come out at its own pitch, nothing an octave below it.
TEST(AttackTest, APluckOverTheSoftRingOfAStringAFifthAboveIsNotReadAnOctaveDown)
{
    constexpr double kOldLevel = 0.024;
    constexpr double kOldLevels[4] = {0.6, 1.0, 1.0, 0.5};
    constexpr double kNewLevels[6] = {0.08, 0.028, 0.029, 0.009, 0.0075, 0.014};
    constexpr double kNewDecays[6] = {0.25, 2.0, 2.0, 2.0, 2.0, 0.3}; // s
    constexpr double kThump = 0.02;
    constexpr double kThumpSeconds = 0.04;
    std::mt19937 rng(36);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * kPi);
    int failures = 0;
    int runs = 0;
    for (double rate : {44100.0, 48000.0}) {
        for (int note = 46; note <= 62; note += 2) {
            for (int trial = 0; trial < kPhasesPerCase; ++trial) {
                const double secondStart = kLeadIn + 0.5 + 0.002 * trial;
                std::vector<float> audio(static_cast<std::size_t>((secondStart + 0.6) * rate), 0.0f);
                const double fOld = 440.0 * std::pow(2.0, (note + 7 - 69) / 12.0);
                const double fNew = 440.0 * std::pow(2.0, (note - 69) / 12.0);
                double oldPhases[4];
                double newPhases[6];
                for (double& p : oldPhases)
                    p = phaseOf(rng);
                for (double& p : newPhases)
                    p = phaseOf(rng);
                const double thumpPhase = phaseOf(rng);
                for (std::size_t n = static_cast<std::size_t>(kLeadIn * rate); n < audio.size(); ++n) {
                    const double t = static_cast<double>(n) / rate - kLeadIn;
                    // Loud at its pluck, then a soft ring that goes on.
                    const double ring = std::min(1.0, t / kEdgeSeconds) * (0.35 + 0.65 * std::exp(-t / 0.15))
                        * std::exp(-t / 2.0);
                    double x = 0.0;
                    for (int k = 1; k <= 4; ++k)
                        x += kOldLevel * kOldLevels[k - 1] * ring
                            * std::sin(2.0 * kPi * k * fOld * t + oldPhases[k - 1]);
                    const double u = t - (secondStart - kLeadIn);
                    if (u >= 0.0) {
                        const double rise = std::min(1.0, u / kEdgeSeconds);
                        for (int k = 1; k <= 6; ++k)
                            x += kNewLevels[k - 1] * rise * std::exp(-u / kNewDecays[k - 1])
                                * std::sin(2.0 * kPi * k * fNew * u + newPhases[k - 1]);
                        x += kThump * rise * std::exp(-u / kThumpSeconds) * std::sin(kPi * fNew * u + thumpPhase);
                    }
                    audio[n] = static_cast<float>(x);
                }
                TranscriptionEngine engine;
                ASSERT_TRUE(engine.configure(true, rate, testing::fixtureSetup("fixed")));
                bool below = false;
                bool found = false;
                std::string notes;
                for (const auto& p : testing::runEngine(engine, defaultSettings(), audio, rate)) {
                    notes += " " + std::to_string(p.note) + "@" + std::to_string(p.onset - secondStart).substr(0, 6);
                    below = below || (p.note == note - 12 && p.onset >= secondStart);
                    found = found || (p.note == note && p.onset >= secondStart);
                }
                ++runs;
                if (below || !found) {
                    ++failures;
                    std::printf("[ ATTACK   ] %.0f Hz, %d after %d:%s\n", rate, note, note + 7, notes.c_str());
                }
            }
        }
    }
    std::printf("[ ATTACK   ] %d of %d runs wrong\n", failures, runs);
    EXPECT_LE(failures, runs / 12);
}

} // namespace
} // namespace rvl
