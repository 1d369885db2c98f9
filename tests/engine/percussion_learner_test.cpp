/*
 * Drives the percussion learner sample by sample and checks its results and its inner state. A hit
 * passes through envelopes that find the onset, a capture averaged down to 16 kHz, a feature
 * vector and a match against the learned slots, and comes out as a note 50 ms long. A recording
 * takes twelve longer captures instead and stores them as one slot. Many tests write learned slots
 * or sounding notes straight into the learner, to reach one stage without running the earlier
 * ones. A learner has to be configured for its rate before use.
 */
#include "engine/percussion_learner.h"

#include <cfenv>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/support/percussion_run.h"

namespace rvl {
namespace {

using test::PercussionRun;
using test::TimedEvent;

// The capture runs at 16000 Hz, so 48000 and 96000 divide evenly by it and 44100 and 88200 do not,
// which tests the rounding.
constexpr double kRates[] = {44100.0, 48000.0, 88200.0, 96000.0};

std::unique_ptr<PercussionLearner> configuredLearner(double rate = 48000.0)
{
    auto learner = std::make_unique<PercussionLearner>();
    learner->configure(rate);
    return learner;
}

// Samples from an onset to the end of a 512-sample capture, the onset sample counted as the first.
int64_t captureSamples(double rate, int64_t length = 512)
{
    // At 44100 Hz a capture of 512 samples needs 1411.2 input samples, and the last one is
    // complete only with the 1412th.
    return static_cast<int64_t>(std::ceil(static_cast<double>(length) * rate / 16000.0));
}

// A full-scale click after silence: the simplest hit that gives a valid feature vector.
void click(PercussionRun& run, float amplitude = 1.0f)
{
    run.feed(amplitude);
}

// The features the learner computes for a hit, taken from a learner that has learned nothing.
PercussionFeatures featuresOfHit(const std::vector<float>& hit, float gate, double rate = 48000.0)
{
    PercussionRun run(rate);
    // The gate helps decide at which sample the onset falls, and with it where the capture starts.
    // Pass the gate that the test itself uses, or the features may differ from those of the hit it
    // plays.
    run.gate = gate;
    run.silence(100);
    run.feed(hit);
    run.silence(captureSamples(rate) + 10);
    // A second onset would begin a new capture and overwrite the one whose features are read here.
    EXPECT_EQ(run.onsets, 1);
    return run.learner().extractFeatures();
}

// Marks a slot as learned without a recording. All its examples are the same vector, so the mean
// over the nearest three is simply the distance to `features`. The audio is left alone, so this
// does not prepare a slot for previews.
void installSlot(PercussionLearner& learner, int slot, const PercussionFeatures& features)
{
    for (auto& example : learner.learnedSet.examples[slot])
        for (std::size_t k = 0; k < kPercussionFeatures; ++k)
            example[k] = features[k];
    learner.learnedSet.learnedMask = static_cast<uint16_t>(learner.learnedSet.learnedMask | (1u << slot));
}

std::vector<TimedEvent> noteOns(const std::vector<TimedEvent>& events)
{
    std::vector<TimedEvent> ons;
    for (const auto& e : events)
        if (e.event.type == kNoteOn)
            ons.push_back(e);
    return ons;
}

// ---------------------------------------------------------------------------------------------
// Configuration

TEST(PercussionLearnerConfigure, EnvelopeCoefficientsFollowTheRate)
{
    auto learner = configuredLearner(48000.0);
    // The fast envelope decays with a time constant of 1 ms, 48 samples here: exp(-1/48) =
    // 0.97938. The slow one takes about 30 ms: exp(-1/1440) = 0.99931.
    EXPECT_NEAR(learner->fastCoefficient, 0.97938f, 1e-5f);
    EXPECT_NEAR(learner->slowCoefficient, 0.99931f, 1e-5f);
    learner->configure(96000.0);
    // At double the rate the same millisecond is 96 samples.
    EXPECT_NEAR(learner->fastCoefficient, std::exp(-1.0f / 96.0f), 1e-7f);
}

TEST(PercussionLearnerConfigure, WindowFallsFromOneToZero)
{
    auto learner = configuredLearner();
    // A capture begins at the onset, so the attack gets the full weight and the window only fades
    // the tail out.
    EXPECT_EQ(learner->window[0], 1.0f);
    EXPECT_EQ(learner->window[511], 0.0f);
    EXPECT_NEAR(learner->window[256], 0.5f, 0.005f);
    for (int i = 1; i < 512; ++i)
        ASSERT_LE(learner->window[i], learner->window[i - 1]);
}

TEST(PercussionLearnerConfigure, BinsFallIntoTwentyMelBands)
{
    auto learner = configuredLearner();
    // Band b covers the bins from entry b up to but not including entry b + 1. The closing 257 is
    // one past bin 256, the highest bin of a 512-point transform.
    const int firstBinOfBand[] = {0,  4,   7,   11,  15,  20,  26,  32,  39,  48, 57,
                                  68, 80,  93,  109, 126, 146, 169, 194, 224, 257};
    for (int band = 0; band < 20; ++band)
        for (int bin = firstBinOfBand[band]; bin < firstBinOfBand[band + 1]; ++bin)
            ASSERT_EQ(learner->bandOfBin[bin], band) << "bin " << bin;
}

TEST(PercussionLearnerConfigure, ResetKeepsLearnedSetAndNoteIds)
{
    auto learner = configuredLearner();
    // These values all differ from those of a fresh learner, so the test can tell what configure
    // keeps from what it clears.
    learner->learnedSet.learnedMask = 0x0004;
    learner->nextNoteId = 1234567890;
    learner->soundingNotes[2].noteId = 77;
    learner->recordingSlot = 4;
    learner->armed = false;
    learner->configure(44100.0);
    EXPECT_EQ(learner->learnedSet.learnedMask, 0x0004);
    EXPECT_EQ(learner->nextNoteId, 1234567890);
    // Anything tied to the running audio is dropped: sounding notes, the recording and the wait
    // for quiet.
    EXPECT_TRUE(learner->soundingNotes[2].isFree());
    EXPECT_EQ(learner->recordingSlot, -1);
    EXPECT_TRUE(learner->armed);
}

// ---------------------------------------------------------------------------------------------
// Onsets and capture

TEST(PercussionLearnerOnsets, ClickTriggersOnceAndRefractoryHoldsOffTheNextFor80Ms)
{
    PercussionRun run(48000.0);
    run.silence(1000);
    click(run);
    EXPECT_EQ(run.onsets, 1);
    // The click is one sample itself, so 2399 silent ones put the clicks exactly 2400 samples
    // apart.
    run.silence(2400 - 1); // 50 ms after the first click
    click(run);
    EXPECT_EQ(run.onsets, 1);
    run.silence(2400 - 1); // 100 ms after the first click
    click(run);
    // This click comes only 50 ms after the ignored one, so an ignored click does not start the
    // hold-off again.
    EXPECT_EQ(run.onsets, 2);
}

TEST(PercussionLearnerOnsets, SteadyToneTriggersOnlyAtItsAttack)
{
    PercussionRun run(48000.0);
    run.silence(1000);
    // One second is more than twelve times the hold-off, so ripple in the envelopes would have had
    // time to trigger again.
    for (int i = 0; i < 48000; ++i)
        run.feed(0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 220.0 * i / 48000.0)));
    EXPECT_EQ(run.onsets, 1);
}

TEST(PercussionLearnerOnsets, QuietHitBelowTheGateIsNotAnOnset)
{
    PercussionRun run(48000.0);
    run.gate = 0.1f;
    run.silence(100);
    std::vector<float> burst(96, 0.08f); // its envelope never reaches the gate
    run.feed(burst);
    run.silence(5000);
    EXPECT_EQ(run.onsets, 0);
}

TEST(PercussionLearnerCapture, CaptureOf512SamplesEndsAtTheRightInputSample)
{
    // 512 capture samples at each rate, rounded up: 1411.2 gives 1412 and 2822.4 gives 2823; the
    // other two are whole.
    const int64_t expected[] = {1412, 1536, 2823, 3072};
    for (int r = 0; r < 4; ++r) {
        PercussionRun run(kRates[r]);
        run.silence(100);
        click(run);
        // Index 0 means a capture is running with no sample finished yet; -1 means there is none.
        ASSERT_EQ(run.learner().captureIndex, 0);
        // Starts at 1 because the click was the first sample of the capture.
        int64_t samples = 1;
        while (run.learner().captureIndex >= 0) {
            run.feed(0.0f);
            ++samples;
        }
        EXPECT_EQ(samples, expected[r]) << kRates[r];
        EXPECT_EQ(samples, captureSamples(kRates[r]));
    }
}

TEST(PercussionLearnerCapture, EachCaptureSampleIsTheMeanOfItsInputSamples)
{
    PercussionRun run(48000.0);
    run.silence(100);
    // At 48 kHz three input samples make one capture sample: (0.9 + 0.6 + 0.3) / 3 = 0.6 and (-0.3
    // - 0.6 + 0) / 3 = -0.3. The groups start at the onset sample.
    run.feed(std::vector<float>{0.9f, 0.6f, 0.3f, -0.3f, -0.6f, 0.0f});
    EXPECT_FLOAT_EQ(run.learner().capture[0], 0.6f);
    EXPECT_FLOAT_EQ(run.learner().capture[1], -0.3f);
}

TEST(PercussionLearnerCapture, NonFiniteInputIsSilenceAndOverloadIsClamped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PercussionRun clean(48000.0);
    PercussionRun dirty(48000.0);
    const std::vector<float> reference = {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.5f};
    // Each value stands against its counterpart in `reference`: NaN and the infinities against 0,
    // and 3.0 against the limit of 1.0.
    const std::vector<float> damaged = {nan, 3.0f, -inf, inf, -nan, 0.5f};
    for (std::size_t i = 0; i < reference.size(); ++i) {
        clean.feed(reference[i]);
        dirty.feed(damaged[i]);
        // Exact comparison is right here, as both learners must do the same arithmetic on the same
        // cleaned values.
        ASSERT_EQ(clean.learner().fastEnvelope, dirty.learner().fastEnvelope) << i;
        ASSERT_EQ(clean.learner().slowEnvelope, dirty.learner().slowEnvelope) << i;
    }
    EXPECT_EQ(clean.learner().capture[0], dirty.learner().capture[0]);
    EXPECT_EQ(clean.learner().capture[1], dirty.learner().capture[1]);
}

// Subnormal arithmetic takes a slow path on x86: subnormal input is silence, and the envelopes
// must reach zero once a hit has died away instead of settling on a subnormal value.
TEST(PercussionLearnerCapture, EnvelopesDieAwayToZeroAndSubnormalInputIsSilence)
{
    PercussionRun run(48000.0);
    click(run);
    // Four seconds are some 130 time constants of the slow envelope. Pure decay would leave about
    // 1e-58, far below the smallest float.
    run.silence(4 * 48000);
    EXPECT_EQ(run.learner().fastEnvelope, 0.0f);
    EXPECT_EQ(run.learner().slowEnvelope, 0.0f);

    // Cleared only now, since the decay before it may raise the underflow flag by right. From here
    // on, silence and subnormal input may not raise it.
    std::feclearexcept(FE_ALL_EXCEPT);
    run.silence(4800);
    // Alternates the smallest positive float with a negative value that is also below the normal
    // range, so both signs are covered.
    for (int i = 0; i < 4800; ++i)
        run.feed(i % 2 == 0 ? std::numeric_limits<float>::denorm_min() : -3e-39f);
    EXPECT_FALSE(std::fetestexcept(FE_UNDERFLOW));
    EXPECT_EQ(run.learner().fastEnvelope, 0.0f);
    EXPECT_EQ(run.learner().slowEnvelope, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Features

TEST(PercussionLearnerFeatures, SilentCaptureGivesZeroVectorWhichIsInvalid)
{
    auto learner = configuredLearner();
    // The capture is all zeros after configure, so there is no energy to divide by. The result has
    // to be zeros and not NaN.
    const PercussionFeatures f = learner->extractFeatures();
    for (float v : f)
        EXPECT_EQ(v, 0.0f);
    // The length check is what tells such an empty vector from a real hit.
    EXPECT_FALSE(isPlausibleFeatureLength(featureSquaredLength(f.data())));
}

// The transform against a plain DFT in double precision on a random capture.
TEST(PercussionLearnerFeatures, BandsAndQuartersMatchADirectComputation)
{
    auto learner = configuredLearner();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // The level falls to about 15 % towards the end, so the four quarters carry clearly different
    // energy and a mix-up would show.
    for (int i = 0; i < 512; ++i)
        learner->capture[i] = uniform(random) * static_cast<float>(1.0 - i / 600.0);

    double bands[20] = {};
    double quarters[4] = {};
    // The quarters use the capture without the window, while the bands below use it with the
    // window.
    for (int i = 0; i < 512; ++i)
        quarters[i / 128] += double(learner->capture[i]) * learner->capture[i];
    // Starts at bin 1: the constant part of the signal is left out of the bands and of their
    // total.
    for (int k = 1; k <= 256; ++k) {
        std::complex<double> sum = 0.0;
        for (int i = 0; i < 512; ++i)
            sum += double(learner->capture[i]) * learner->window[i] * std::polar(1.0, -2.0 * M_PI * k * i / 512.0);
        bands[learner->bandOfBin[k]] += std::norm(sum);
    }
    // Each feature is the root of a share of the total, so loudness cancels out. The squares of
    // the bands add up to 1 and those of the halved quarters to 0.25, a squared length of 1.25 in
    // all.
    double bandTotal = 0.0;
    double quarterTotal = 0.0;
    for (double b : bands)
        bandTotal += b;
    for (double q : quarters)
        quarterTotal += q;

    const PercussionFeatures f = learner->extractFeatures();
    for (int b = 0; b < 20; ++b)
        EXPECT_NEAR(f[b], std::sqrt(bands[b] / bandTotal), 1e-5) << "band " << b;
    for (int q = 0; q < 4; ++q)
        EXPECT_NEAR(f[20 + q], 0.5 * std::sqrt(quarters[q] / quarterTotal), 1e-6) << "quarter " << q;
    EXPECT_TRUE(isPlausibleFeatureLength(featureSquaredLength(f.data())));
}

TEST(PercussionLearnerFeatures, ToneShowsInItsBandAndItsQuarter)
{
    auto learner = configuredLearner();
    // 1000 Hz is bin 32, the first bin of band 7; only the second quarter sounds.
    for (int i = 128; i < 256; ++i)
        learner->capture[i] = static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / 16000.0));
    const PercussionFeatures f = learner->extractFeatures();
    int loudest = 0;
    for (int b = 1; b < 20; ++b)
        if (f[b] > f[loudest])
            loudest = b;
    // The window spreads the tone into bin 31, the last of band 6, so either neighbour may come
    // out loudest.
    EXPECT_TRUE(loudest == 6 || loudest == 7) << loudest;
    // This quarter holds all the energy: 0.5 * sqrt(1) = 0.5.
    EXPECT_FLOAT_EQ(f[21], 0.5f);
    EXPECT_EQ(f[20], 0.0f);
    EXPECT_EQ(f[23], 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Matching

struct MatchFixture : ::testing::Test {
    std::unique_ptr<PercussionLearner> learner = configuredLearner();
    PercussionFeatures probe{};

    void SetUp() override
    {
        probe.fill(0.0f);
        // One full band and one full quarter give the squared length 1 + 0.25 = 1.25 that
        // extracted features have too.
        probe[3] = 1.0f;
        probe[20] = 0.5f;
    }

    // Slot whose examples all lie at squared distance `distance` from the probe.
    void learnAt(int slot, float distance)
    {
        PercussionFeatures e = probe;
        // Element 10 of the probe is 0, so this single difference, squared, is the whole distance.
        // 0.44, for example, is stored as 0.663.
        e[10] = std::sqrt(distance);
        installSlot(*learner, slot, e);
    }
};

TEST_F(MatchFixture, NothingLearnedMatchesNothing)
{
    // The mask 0x0FFE names slots 1 to 11.
    EXPECT_EQ(learner->match(probe, 0x0FFE), -1);
}

TEST_F(MatchFixture, IdenticalExamplesMatch)
{
    learnAt(4, 0.0f);
    EXPECT_EQ(learner->match(probe, 0x0FFE), 4);
}

TEST_F(MatchFixture, SingleSlotMatchesUpToTheDistanceLimit)
{
    // The limit lies between 0.44 and 0.46. The second learnAt overwrites all examples of the
    // slot, so the two distances do not mix.
    learnAt(2, 0.44f);
    EXPECT_EQ(learner->match(probe, 0x0FFE), 2);
    learnAt(2, 0.46f);
    EXPECT_EQ(learner->match(probe, 0x0FFE), -1);
}

TEST_F(MatchFixture, NearestSlotMustWinByAClearMargin)
{
    learnAt(1, 0.10f);
    learnAt(6, 0.11f);
    // The hit is given up when the runner-up is too close: with the nearest at 0.10, 0.11 is not
    // clear enough and 0.12 is.
    EXPECT_EQ(learner->match(probe, 0x0FFE), -1);
    learnAt(6, 0.12f);
    EXPECT_EQ(learner->match(probe, 0x0FFE), 1);
    learnAt(6, 0.10f);
    EXPECT_EQ(learner->match(probe, 0x0FFE), -1); // a tie never matches
}

TEST_F(MatchFixture, MaskLeavesSlotsOutAndIsLimitedToLearnedSlots)
{
    learnAt(1, 0.10f);
    learnAt(6, 0.11f);
    // 0x0040 is slot 6 alone. Slot 1 is nearer, but left out of the mask it is neither chosen nor
    // counted as a rival.
    EXPECT_EQ(learner->match(probe, 0x0040), 6);
    // Slot 3 is not learned: its zero examples are not candidates even when the mask names it.
    EXPECT_EQ(learner->match(probe, 0x0048), 6);
}

TEST_F(MatchFixture, MeanOfTheThreeNearestExamplesDecides)
{
    // All twelve examples start far away at 0.8; the loop moves three of them close.
    learnAt(5, 0.8f);
    // Three close examples among nine far ones: mean (0 + 0.03 + 0.06) / 3 = 0.03.
    for (int e = 0; e < 3; ++e) {
        // Writes examples 0, 4 and 8, so the nearest three are not next to each other in the slot
        // and have to be searched for.
        for (std::size_t k = 0; k < kPercussionFeatures; ++k)
            learner->learnedSet.examples[5][e * 4][k] = probe[k];
        learner->learnedSet.examples[5][e * 4][10] = std::sqrt(0.03f * e);
    }
    learnAt(8, 0.2f);
    EXPECT_EQ(learner->match(probe, 0x0FFE), 5);
    // Two close examples are not enough: (0 + 0.03 + 0.8) / 3 is past slot 8's 0.2.
    learner->learnedSet.examples[5][8][10] = std::sqrt(0.8f);
    // The mean for slot 5 is now 0.83 / 3 = 0.277, so slot 8 is nearest at 0.2.
    EXPECT_EQ(learner->match(probe, 0x0FFE), 8);
}

// ---------------------------------------------------------------------------------------------
// Notes

struct NoteFixture : ::testing::Test {
    PercussionRun run{48000.0};

    // Learn `slot` from the click's own features, so that every click matches it exactly.
    void learnClickAs(int slot) { installSlot(run.learner(), slot, featuresOfHit({1.0f}, run.gate)); }

    // A click and the samples until its note-on.
    void clickAndWait()
    {
        // The pause lets the envelopes settle, so that the click stands out as an onset.
        run.silence(100);
        click(run);
        // One sample more than the capture still needs after the click, so the note-on has surely
        // come when this returns.
        run.silence(captureSamples(48000.0));
    }
};

TEST_F(NoteFixture, MatchedHitBecomesNoteWhenItsCaptureEnds)
{
    learnClickAs(3);
    run.silence(100);
    // The index of the sample about to be fed, which is the click.
    const int64_t onset = run.now();
    click(run);
    run.silence(3000);
    const auto ons = noteOns(run.events());
    ASSERT_EQ(ons.size(), 1u);
    // The click is the first of the 1536 samples of the capture, so the last is 1535 after it.
    EXPECT_EQ(ons[0].sample, onset + 1535);
    // The event gives its place within the block, not in the run.
    EXPECT_EQ(ons[0].event.sampleOffset, static_cast<int32_t>((onset + 1535) % run.blockSize));
    const NoteRecord& n = ons[0].event.note;
    // Percussion notes number from 0x40000000, and this is the first.
    EXPECT_EQ(n.noteId, 0x40000000);
    EXPECT_EQ(n.note, 60);
    EXPECT_EQ(n.pitch, 60.0f);
    EXPECT_EQ(n.channel, 3);
    // The slot was learned from the same click, so the distance is 0 and the confidence full.
    EXPECT_EQ(n.confidence, 1.0f);
    EXPECT_EQ(n.retrigger, 1);
    EXPECT_EQ(n.newNote, 0);
}

TEST_F(NoteFixture, DisabledSlotGivesNoNote)
{
    learnClickAs(3);
    run.enableMask = 0x0FFE & ~(1u << 3);
    clickAndWait();
    EXPECT_TRUE(run.events().empty());
}

TEST_F(NoteFixture, DisabledNearestSlotKeepsTheHitFromOtherSlots)
{
    learnClickAs(3);
    PercussionFeatures other = featuresOfHit({1.0f}, run.gate);
    // Puts slot 7 at a squared distance of 0.2 * 0.2 = 0.04, well within the limit, so it would
    // take the click if slot 3 did not exist.
    other[5] += 0.2f;
    installSlot(run.learner(), 7, other);
    // Slot 3 is nearest but switched off. The hit is matched against it all the same and then
    // dropped, so switching a slot off does not hand its sound to a similar one.
    run.enableMask = 1u << 7;
    clickAndWait();
    EXPECT_TRUE(run.events().empty());
}

struct NumberingCase {
    bool singleChannel;
    int32_t shiftOctave;
    int16_t note;
    uint8_t channel;
};

TEST_F(NoteFixture, SingleChannelNumbersNotesBySlotAndOctave)
{
    learnClickAs(3);
    // On a single channel the note is 60 + slot + 12 * octave, with the octave limited to -2 to 2.
    // For slot 3, octave 1 gives 75, and 5 is read as 2 and gives 87. Otherwise the note stays 60
    // and the channel carries the slot.
    const NumberingCase cases[] = {
        {true, 1, 75, 0}, {true, 0, 63, 0}, {true, -2, 39, 0}, {true, 5, 87, 0}, {true, -9, 39, 0},
        {false, 1, 60, 3}, {false, -2, 60, 3},
    };
    for (const auto& c : cases) {
        run.clearEvents();
        run.singleChannel = c.singleChannel;
        run.shiftOctave = c.shiftOctave;
        clickAndWait();
        const auto ons = noteOns(run.events());
        ASSERT_EQ(ons.size(), 1u);
        EXPECT_EQ(ons[0].event.note.note, c.note) << c.singleChannel << " " << c.shiftOctave;
        EXPECT_EQ(ons[0].event.note.pitch, static_cast<float>(c.note));
        EXPECT_EQ(ons[0].event.note.channel, c.channel);
        // Longer than the 50 ms note and the 80 ms hold-off, so the next case starts with nothing
        // sounding and the onset detector ready.
        run.silence(5000);
    }
}

TEST_F(NoteFixture, VelocityFollowsThePeakOrIsFixed)
{
    // Set before the features are taken, since the hit at 0.005 has to pass the gate there as
    // well.
    run.gate = 0.0025f;
    const std::vector<float> quietHit(48, 0.005f);
    installSlot(run.learner(), 2, featuresOfHit(quietHit, run.gate));

    run.velocity = true;
    run.silence(100);
    run.feed(quietHit);
    run.silence(3000);
    auto ons = noteOns(run.events());
    ASSERT_EQ(ons.size(), 1u);
    // The peak is 0.005, so 0.01 is the lowest velocity a note gets.
    EXPECT_EQ(ons[0].event.note.velocity, 0.01f);

    run.clearEvents();
    run.velocity = false;
    run.silence(3000);
    run.feed(quietHit);
    run.silence(3000);
    ons = noteOns(run.events());
    ASSERT_EQ(ons.size(), 1u);
    // The fixed velocity is 100 / 127.
    EXPECT_FLOAT_EQ(ons[0].event.note.velocity, 0.787401557f);
}

TEST_F(NoteFixture, LoudHitVelocityIsItsPeak)
{
    std::vector<float> hit(48, 0.0f);
    // The sign changes at each sample, so averaging three of them shrinks the hit: the first
    // capture sample is about 0.18. The velocity of 0.6 can only come from the input samples
    // themselves.
    for (int i = 0; i < 48; ++i)
        hit[i] = (i % 2 ? -0.6f : 0.6f) * static_cast<float>(std::exp(-i / 10.0));
    installSlot(run.learner(), 9, featuresOfHit(hit, run.gate));
    run.velocity = true;
    run.silence(100);
    run.feed(hit);
    run.silence(3000);
    const auto ons = noteOns(run.events());
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].event.note.velocity, 0.6f);
}

TEST(PercussionLearnerNotes, NoteLastsFiftyMillisecondsAtEveryRate)
{
    // 50 ms in samples at each of the four rates.
    const int64_t expected[] = {2205, 2400, 4410, 4800};
    for (int r = 0; r < 4; ++r) {
        PercussionRun run(kRates[r]);
        installSlot(run.learner(), 1, featuresOfHit({1.0f}, run.gate, kRates[r]));
        run.silence(100);
        click(run);
        // 6000 samples outlast the longest note, 4800 at 96 kHz, so the note-off is always in the
        // events.
        run.silence(captureSamples(kRates[r]) + 6000);
        ASSERT_EQ(run.events().size(), 2u) << kRates[r];
        const TimedEvent& on = run.events()[0];
        const TimedEvent& off = run.events()[1];
        EXPECT_EQ(on.event.type, kNoteOn);
        EXPECT_EQ(off.event.type, kNoteOff);
        EXPECT_EQ(off.sample - on.sample, expected[r]) << kRates[r];
        // The note-off has to name the same id, or the receiver could not tell which note ends.
        EXPECT_EQ(off.event.note.noteId, on.event.note.noteId);
        EXPECT_TRUE(run.learner().soundingNotes[1].isFree());
    }
}

TEST_F(NoteFixture, SwitchingTheSlotOffEndsItsNoteAtOnce)
{
    learnClickAs(4);
    clickAndWait();
    ASSERT_EQ(run.events().size(), 1u);
    // Only a few samples into a note of 2400, so the note-off cannot be its normal end.
    run.silence(10);
    run.enableMask = 0;
    const int64_t switchedOff = run.now();
    run.feed(0.0f);
    ASSERT_EQ(run.events().size(), 2u);
    EXPECT_EQ(run.events()[1].event.type, kNoteOff);
    EXPECT_EQ(run.events()[1].sample, switchedOff);
}

TEST_F(NoteFixture, StartingARecordingEndsSoundingNotesAtTheNextSample)
{
    learnClickAs(4);
    clickAndWait();
    ASSERT_EQ(run.events().size(), 1u);
    // startRecording gets no event buffer, so the note-off has to wait for the next processed
    // sample.
    run.learner().startRecording(6);
    run.feed(0.0f);
    ASSERT_EQ(run.events().size(), 2u);
    EXPECT_EQ(run.events()[1].event.type, kNoteOff);
}

TEST_F(NoteFixture, NoteIdsCountUpAndWrapToTheirOwnRange)
{
    learnClickAs(2);
    // The first note takes the highest int32 id; adding 1 to that would overflow.
    run.learner().nextNoteId = std::numeric_limits<int32_t>::max();
    clickAndWait();
    // Lets the first note end by itself before the reset.
    run.silence(5000);
    run.learner().reset(); // does not restart the ids
    clickAndWait();
    const auto ons = noteOns(run.events());
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0].event.note.noteId, std::numeric_limits<int32_t>::max());
    // The wrap goes back to the start of the percussion range, not to 0 or 1.
    EXPECT_EQ(ons[1].event.note.noteId, 0x40000000);
    EXPECT_EQ(run.learner().nextNoteId, 0x40000001);
}

TEST(PercussionLearnerNotes, ActiveNotesListsSlotsInOrderWithTheLevel)
{
    auto learner = configuredLearner();
    // Slot 7 is filled before slot 2 to show that the list follows the slot numbers and not the
    // order of starting.
    learner->soundingNotes[7] = kEmptyNoteRecord;
    learner->soundingNotes[7].noteId = 11;
    learner->soundingNotes[2] = kEmptyNoteRecord;
    learner->soundingNotes[2].noteId = 12;
    learner->fastEnvelope = 0.25f;
    const NoteList list = learner->activeNotes();
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.notes[0].noteId, 12);
    EXPECT_EQ(list.notes[1].noteId, 11);
    EXPECT_TRUE(list.notes[2].isFree());
    // The level reported with the notes is the fast envelope as it stands.
    EXPECT_EQ(list.level, 0.25f);
    EXPECT_EQ(learner->level(), 0.25f);
}

TEST(PercussionLearnerNotes, EndAllNotesAppendsOffsAndFreesNotesEvenWhenTheBufferIsFull)
{
    auto learner = configuredLearner();
    for (int slot : {9, 1}) {
        learner->soundingNotes[slot] = kEmptyNoteRecord;
        learner->soundingNotes[slot].noteId = 100 + slot;
    }
    NoteEventBuffer buffer;
    // An event already in the buffer has to stay in front; the note-offs go behind it in slot
    // order.
    buffer.append(kNoteOn, 3, kEmptyNoteRecord);
    learner->endAllNotes(17, buffer);
    ASSERT_EQ(buffer.count, 3u);
    EXPECT_EQ(buffer.events[1].note.noteId, 101);
    EXPECT_EQ(buffer.events[2].note.noteId, 109);
    EXPECT_EQ(buffer.events[2].type, kNoteOff);
    EXPECT_EQ(buffer.events[2].sampleOffset, 17);
    EXPECT_EQ(learner->activeNotes().count, 0u);

    learner->soundingNotes[4].noteId = 104;
    NoteEventBuffer full;
    while (!full.full())
        full.append(kNoteOn, 0, kEmptyNoteRecord);
    learner->endAllNotes(0, full);
    EXPECT_EQ(full.count, kMaxEventsPerSample);
    // The note-off found no room, but the note is freed all the same. Otherwise it would be listed
    // as sounding after all notes were ended.
    EXPECT_TRUE(learner->soundingNotes[4].isFree());
}

// ---------------------------------------------------------------------------------------------
// Recording

// Clicks far enough apart for a recording: the 128 ms capture plus 50 ms of quiet.
constexpr int64_t kRecordingSpacing = 10000;

TEST(PercussionLearnerRecording, TwelveHitsLearnTheSlotAtTheTwelfthCaptureEnd)
{
    PercussionRun run(48000.0);
    PercussionLearner& learner = run.learner();
    // Slot 5 already holds another sound: it stays until the new one is complete.
    learner.learnedSet.learnedMask = 1u << 5;
    // A marker that no click here can produce; while it is still there, the old sound has not been
    // overwritten.
    learner.learnedSet.audio[5][0] = -0.75f;
    run.silence(100);
    learner.startRecording(5);
    EXPECT_TRUE(learner.armed); // the input is quiet
    int64_t lastOnset = 0;
    // A capture of 6144 samples and 2400 of quiet take 8544 of the 10000 between clicks, so the
    // learner is ready in time for each.
    for (int hit = 0; hit < 12; ++hit) {
        if (hit == 11) {
            EXPECT_EQ(learner.recordedExamples, 11);
            EXPECT_EQ(learner.learnedSet.audio[5][0], -0.75f);
        }
        lastOnset = run.now();
        // The loudest hit is neither first nor last, so the test can tell which one is kept as the
        // slot's audio.
        click(run, 0.6f + 0.05f * static_cast<float>(hit % 7)); // loudest: the seventh, 0.9
        run.silence(kRecordingSpacing - 1);
    }
    EXPECT_EQ(run.lastLearnedSlot, 5);
    // A recording captures 2048 samples, 6144 at the input, and the slot is complete with the last
    // of them.
    EXPECT_EQ(run.learnedAt, lastOnset + captureSamples(48000.0, 2048) - 1);
    EXPECT_EQ(learner.recordingSlot, -1);
    // The count stays at 12 after a finished recording, while a cancelled one sets it back to 0.
    EXPECT_EQ(learner.recordedExamples, 12);
    EXPECT_EQ(learner.learnedSet.learnedMask, 1u << 5);
    // The stored audio is that of the loudest hit. Its first sample is the mean of the click and
    // two zeros: 0.9 / 3 = 0.3.
    EXPECT_FLOAT_EQ(learner.learnedSet.audio[5][0], 0.9f / 3.0f);
    EXPECT_TRUE(isValidPercussionSet(learner.learnedSet));
    EXPECT_TRUE(run.events().empty()); // recording makes no notes
}

TEST(PercussionLearnerRecording, HitBeforeFiftyMillisecondsOfQuietIsIgnored)
{
    PercussionRun run(48000.0);
    PercussionLearner& learner = run.learner();
    run.silence(100);
    learner.startRecording(2);
    click(run);
    // The click was the first sample of the capture, so this ends exactly with its last one.
    run.silence(captureSamples(48000.0, 2048) - 1);
    ASSERT_EQ(learner.recordedExamples, 1);
    EXPECT_TRUE(learner.isWaitingForQuiet());

    run.silence(1000); // 21 ms of quiet
    click(run);
    // Still the onset of the first click: the second came while the learner was waiting and left
    // no trace as an onset.
    EXPECT_EQ(run.onsets, 1);
    // The early click also restarts the quiet period.
    int64_t waited = 0;
    while (learner.isWaitingForQuiet()) {
        run.feed(0.0f);
        ++waited;
    }
    // A little over 2400, because the envelope of the early click has to die down before the quiet
    // counts.
    EXPECT_GT(waited, 2400);
    EXPECT_LT(waited, 2500);
    click(run);
    EXPECT_EQ(run.onsets, 2);
    // Longer than the 6144 samples of the capture, so the second example is complete.
    run.silence(7000);
    EXPECT_EQ(learner.recordedExamples, 2);
}

TEST(PercussionLearnerRecording, NoisyInputMakesTheRecordingWaitForQuiet)
{
    PercussionRun run(48000.0);
    PercussionLearner& learner = run.learner();
    // About 10 ms of loud input, so the envelope is high when the recording starts.
    for (int i = 0; i < 500; ++i)
        run.feed(i % 2 ? 0.3f : -0.3f);
    learner.startRecording(3);
    EXPECT_FALSE(learner.armed);
    EXPECT_TRUE(learner.isWaitingForQuiet());
    // More than the 2400 samples of quiet that are asked for, with room for the envelope to fall
    // first.
    run.silence(3000);
    EXPECT_FALSE(learner.isWaitingForQuiet());
}

TEST(PercussionLearnerRecording, SlotNumbersOutsideOneToElevenAreIgnored)
{
    auto learner = configuredLearner();
    learner->startRecording(0);
    EXPECT_EQ(learner->recordingSlot, -1);
    learner->startRecording(12);
    EXPECT_EQ(learner->recordingSlot, -1);
    learner->startRecording(-1);
    EXPECT_EQ(learner->recordingSlot, -1);
    learner->startRecording(11);
    EXPECT_EQ(learner->recordingSlot, 11);
}

TEST(PercussionLearnerRecording, CancelKeepsTheSetAndDisarms)
{
    PercussionRun run(48000.0);
    PercussionLearner& learner = run.learner();
    learner.startRecording(7);
    for (int hit = 0; hit < 5; ++hit) {
        click(run);
        run.silence(kRecordingSpacing - 1);
    }
    ASSERT_EQ(learner.recordedExamples, 5);
    // The five examples recorded so far are dropped; a slot is learned from a full twelve or not
    // at all.
    learner.cancelRecording();
    EXPECT_EQ(learner.recordingSlot, -1);
    EXPECT_EQ(learner.recordedExamples, 0);
    // The next hit is taken only after a new stretch of quiet.
    EXPECT_FALSE(learner.armed);
    EXPECT_EQ(learner.learnedSet.learnedMask, 0);
}

TEST(PercussionLearnerRecording, ClearingTheRecordedSlotEndsTheRecording)
{
    PercussionRun run(48000.0);
    PercussionLearner& learner = run.learner();
    learner.startRecording(7);
    click(run);
    // Stops in the middle of the 6144-sample capture, so clearSlot meets one that is still
    // running.
    run.silence(100);
    ASSERT_GE(learner.captureIndex, 0);
    learner.clearSlot(7);
    EXPECT_EQ(learner.recordingSlot, -1);
    // The capture is given up with the recording, so it cannot deliver an example for a slot that
    // was just cleared.
    EXPECT_EQ(learner.captureIndex, -1);
}

TEST(PercussionLearnerSlots, ClearSlotForgetsSlotsZeroToEleven)
{
    auto learner = configuredLearner();
    // Slot 0 cannot be recorded, but its storage exists and clearSlot has to wipe it.
    learner->learnedSet.examples[0][3][3] = 0.5f;
    learner->learnedSet.audio[0][9] = 0.5f;
    learner->clearSlot(0);
    EXPECT_EQ(learner->learnedSet.examples[0][3][3], 0.0f);
    EXPECT_EQ(learner->learnedSet.audio[0][9], 0.0f);

    // Bits 1 and 11. Slot 12 is out of range and changes nothing; clearing 11 leaves bit 1 alone.
    learner->learnedSet.learnedMask = 0x0802;
    learner->learnedSet.audio[11][0] = 0.5f;
    learner->clearSlot(12);
    EXPECT_EQ(learner->learnedSet.learnedMask, 0x0802);
    learner->clearSlot(11);
    EXPECT_EQ(learner->learnedSet.learnedMask, 0x0002);
    EXPECT_EQ(learner->learnedSet.audio[11][0], 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Audition

std::unique_ptr<PercussionLearner> learnerWithAudio(double rate, int slot, float (*sampleAt)(int))
{
    auto learner = configuredLearner(rate);
    // A preview needs only the learned bit and the audio, so the examples stay zero.
    learner->learnedSet.learnedMask = static_cast<uint16_t>(1u << slot);
    for (int i = 0; i < 2048; ++i)
        learner->learnedSet.audio[slot][i] = sampleAt(i);
    return learner;
}

TEST(PercussionLearnerAudition, PlaysThe2048StoredSamplesAtAnyRate)
{
    for (double rate : kRates) {
        auto learner = learnerWithAudio(rate, 4, [](int) { return 0.5f; });
        learner->startPreview(4);
        ASSERT_EQ(learner->previewSlot, 4);
        int64_t played = 0;
        // The bound ends the loop if a preview never stops, so the test fails instead of hanging.
        while (learner->previewSlot >= 0 && played < 100000) {
            learner->nextPreviewSample();
            ++played;
        }
        // One sample of tolerance covers rates that do not divide evenly: 5644.8 output samples at
        // 44100 Hz.
        EXPECT_NEAR(static_cast<double>(played), 2048.0 * rate / 16000.0, 1.0) << rate;
        EXPECT_EQ(learner->nextPreviewSample(), 0.0f);
    }
}

TEST(PercussionLearnerAudition, InterpolatesAndFadesOutOverTheLast80Samples)
{
    // A ramp up to 0.5 and then a flat half. On the ramp interpolated values can be told apart; on
    // the flat part only the fade changes the level.
    auto learner = learnerWithAudio(48000.0, 1, [](int i) { return i < 1024 ? i / 2048.0f : 0.5f; });
    learner->startPreview(1);
    std::vector<float> out;
    while (learner->previewSlot >= 0)
        out.push_back(learner->nextPreviewSample());
    // 2048 samples at a third of a sample per step; the step's rounding may add one.
    ASSERT_NEAR(static_cast<double>(out.size()), 6144.0, 1.0);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[1], (1.0f / 3.0f) / 2048.0f, 1e-7f);   // a third of the way to sample 1
    // Step 1500 at a third of a sample each is position 500.
    EXPECT_NEAR(out[1500], 500.0f / 2048.0f, 1e-6f);
    EXPECT_NEAR(out[3 * 1968], 0.5f, 1e-6f);                // the fade starts 80 samples before the end
    // At position 2008 there are 40 of the 80 fade samples left, a factor of 0.5; at 2028 there
    // are 20 left, a factor of 0.25.
    EXPECT_NEAR(out[3 * 2008], 0.5f * 0.5f, 1e-4f);         // half way through the fade
    EXPECT_NEAR(out[3 * 2028], 0.5f * 0.25f, 1e-4f);
    // Less than one fade step remains at the end, so the sound stops without a jump.
    EXPECT_LT(out.back(), 0.5f / 80.0f);
}

TEST(PercussionLearnerAudition, StartsOnlyForALearnedSlotOutsideARecording)
{
    auto learner = learnerWithAudio(48000.0, 6, [](int) { return 0.1f; });
    learner->startPreview(5);
    EXPECT_EQ(learner->previewSlot, -1);
    learner->startPreview(0);
    EXPECT_EQ(learner->previewSlot, -1);
    learner->startPreview(6);
    EXPECT_EQ(learner->previewSlot, 6);
    // Moves the position off 0, so that the restart on the next line can be seen.
    learner->nextPreviewSample();
    learner->startPreview(6); // restarts from the beginning
    EXPECT_EQ(learner->previewPosition, 0.0);

    learner->startRecording(2); // stops the audition
    EXPECT_EQ(learner->previewSlot, -1);
    // The recording is still running, so even a learned slot is refused.
    learner->startPreview(6);
    EXPECT_EQ(learner->previewSlot, -1);

    learner->cancelRecording();
    // After the cancel the slot can be played again, which gives clearSlot a running preview to
    // stop.
    learner->startPreview(6);
    learner->clearSlot(6); // stops it too
    EXPECT_EQ(learner->previewSlot, -1);
}

} // namespace
} // namespace rvl
