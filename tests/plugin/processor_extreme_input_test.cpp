// Input no musician plays: non-finite and absurdly large samples, and tails that die away into
// subnormal numbers. The audio passes through as it came (non-finite samples silenced), the
// outputs stay finite, and the detection is neither poisoned nor left computing with subnormal
// values in every mode.

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/message_ids.h"
#include "plugin/parameter_ids.h"
#include "plugin/support/processor_host.h"
#include "tests/engine/support/percussion_sounds.h"

namespace {

using namespace rvl::plugin::testing;
namespace Id = rvl::plugin::ParameterId;
namespace MessageId = rvl::plugin::MessageId;
namespace MessageAttribute = rvl::plugin::MessageAttribute;
using rvl::test::Drum;

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 480;
constexpr double kThresholdForHits = 0.3; // about -40 dB
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

enum class Mode { Monophonic, Polyphonic, Percussion };

struct ModeCase {
    const char* name;
    Mode mode;
    int32 processMode; // the model runs on the audio thread offline: the results do not depend on timing
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

uint32_t bitsOf(float f)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// A processor in one mode, fed block by block; it keeps the notes that sound on the event output.
class Player {
public:
    explicit Player(const ModeCase& c) : mode(c.mode)
    {
        host.start(kRate, c.processMode);
        block = std::make_unique<Block>(*host.processor, kBlock);
        block->data.processMode = c.processMode;
        if (mode == Mode::Polyphonic)
            block->change(Id::Polyphony, 0, 1.0);
        if (mode == Mode::Percussion) {
            block->change(Id::Percussion, 0, 1.0);
            block->change(Id::InputThreshold, 0, kThresholdForHits);
        }
    }

    // One block of the given samples (both channels alike unless `right` is given).
    void run(const float* left, const float* right = nullptr)
    {
        Block& b = *block;
        for (int32 i = 0; i < kBlock; ++i) {
            b.input[0][i] = left[i];
            b.input[1][i] = right != nullptr ? right[i] : left[i];
        }
        b.events.events.clear();
        b.outputChanges.clearQueue();
        ASSERT_EQ(b.run(*host.processor), kResultOk);
        b.inputChanges.clearQueue();
        for (const Event& e : b.events.events) {
            if (e.type == Event::kNoteOnEvent) {
                sounding[e.noteOn.noteId] = e.noteOn.pitch;
                onPitches.push_back(e.noteOn.pitch);
            } else if (e.type == Event::kNoteOffEvent) {
                sounding.erase(e.noteOff.noteId);
            }
        }
        for (int32 c = 0; c < 2; ++c)
            for (int32 i = 0; i < kBlock; ++i) {
                const float in = b.input[c][i];
                const float expected = std::isfinite(in) ? in : 0.0f;
                if (bitsOf(b.output[c][i]) != bitsOf(expected))
                    ++alteredSamples;
            }
        for (int32 q = 0; q < b.outputChanges.getParameterCount(); ++q) {
            IParamValueQueue* queue = b.outputChanges.getParameterData(q);
            for (int32 p = 0; p < queue->getPointCount(); ++p) {
                int32 offset = 0;
                ParamValue value = 0.0;
                queue->getPoint(p, offset, value);
                if (!(value >= 0.0 && value <= 1.0))
                    ++badOutputValues;
            }
        }
    }

    template <typename Sample>
    void play(int blocks, Sample&& sample)
    {
        float left[kBlock];
        for (int b = 0; b < blocks; ++b) {
            for (int32 i = 0; i < kBlock; ++i)
                left[i] = sample(position++);
            run(left);
        }
    }

    void silence(double seconds)
    {
        play(static_cast<int>(seconds * kRate / kBlock), [](int64_t) { return 0.0f; });
    }

    // Twelve snare hits recorded into slot 1, as the percussion mode needs something to match.
    void learnSnare()
    {
        IPtr<IMessage> record = owned(new HostMessage());
        record->setMessageID(MessageId::Percussion);
        record->getAttributes()->setInt(MessageAttribute::Command, 2);
        ASSERT_EQ(host.processor->notify(record), kResultOk);
        hits(12);
        ASSERT_EQ(block->outputValue(Id::LearnedPercussionSounds), 2.0 / 4095.0) << "slot 1 learned";
    }

    void hits(int count)
    {
        rvl::test::DrumSynth synth(kRate, 3);
        const auto spacing = static_cast<int64_t>(0.55 * kRate);
        for (int n = 0; n < count; ++n) {
            const std::vector<float> hit = synth.hit(Drum::Snare, 0.5);
            const int64_t start = position;
            play(static_cast<int>(spacing / kBlock), [&](int64_t at) {
                const auto i = static_cast<std::size_t>(at - start);
                return i < hit.size() ? hit[i] : 0.0f;
            });
        }
    }

    // What a musician plays in this mode: a held A3, a C major triad, or six snare hits.
    void material()
    {
        const std::vector<int> notes = mode == Mode::Polyphonic ? std::vector<int>{48, 52, 55} : std::vector<int>{57};
        if (mode == Mode::Percussion) {
            hits(6);
            return;
        }
        const double seconds = mode == Mode::Polyphonic ? 3.0 : 1.0;
        play(static_cast<int>(seconds * kRate / kBlock), [&](int64_t n) {
            double sum = 0.0;
            for (int note : notes)
                sum += std::sin(2.0 * M_PI * 440.0 * std::pow(2.0, (note - 69) / 12.0) * n / kRate);
            return static_cast<float>(0.5 * sum / static_cast<double>(notes.size()));
        });
    }

    std::set<int> soundingPitches() const
    {
        std::set<int> pitches;
        for (const auto& [id, pitch] : sounding)
            pitches.insert(pitch);
        return pitches;
    }

    ProcessorHost host;
    std::unique_ptr<Block> block;
    Mode mode;
    int64_t position = 0;
    std::map<int32, int16> sounding;
    std::vector<int16> onPitches;
    long alteredSamples = 0;
    long badOutputValues = 0;
};

class ExtremeInput : public ::testing::TestWithParam<ModeCase> {};

// Half a second of NaN, infinities, the largest floats (whose stereo sum overflows) and 1e30 in
// random order, a moment's rest, then what a musician plays: the same notes come out as after a
// rest of the same length.
TEST_P(ExtremeInput, ABurstOfBadSamplesLeavesTheDetectionAsItWas)
{
    RVL_REQUIRE_MODEL();
    Player clean(GetParam());
    Player stormed(GetParam());
    if (GetParam().mode == Mode::Percussion) {
        clean.learnSnare();
        stormed.learnSnare();
    }

    clean.silence(0.5);
    const float bad[] = {kNaN, kInf, -kInf, kMax, -kMax, 1e30f, -1e30f, 0.25f};
    std::mt19937 random(5);
    for (int b = 0; b < static_cast<int>(0.5 * kRate / kBlock); ++b) {
        float l[kBlock];
        float r[kBlock];
        for (int32 i = 0; i < kBlock; ++i) {
            l[i] = bad[random() % std::size(bad)];
            r[i] = bad[random() % std::size(bad)];
        }
        stormed.run(l, r);
    }
    EXPECT_EQ(stormed.alteredSamples, 0) << "finite samples pass as they are, non-finite ones become 0";
    // longer than the polyphonic path's delay (about 0.4 s), so the notes the burst itself sounds
    // like are out before the material starts
    clean.silence(0.6);
    stormed.silence(0.6);

    const std::size_t cleanBefore = clean.onPitches.size();
    const std::size_t stormedBefore = stormed.onPitches.size();
    clean.material();
    stormed.material();
    const std::vector<int16> cleanOns(clean.onPitches.begin() + cleanBefore, clean.onPitches.end());
    const std::vector<int16> stormedOns(stormed.onPitches.begin() + stormedBefore, stormed.onPitches.end());
    ASSERT_FALSE(cleanOns.empty()) << "the material is heard at all";
    EXPECT_EQ(std::set<int16>(stormedOns.begin(), stormedOns.end()), std::set<int16>(cleanOns.begin(), cleanOns.end()));
    if (GetParam().mode == Mode::Percussion)
        EXPECT_EQ(stormedOns.size(), cleanOns.size()) << "every hit is matched";
    else
        EXPECT_EQ(stormed.soundingPitches(), clean.soundingPitches()) << "the same notes sound at the end";
    EXPECT_EQ(stormed.badOutputValues, 0) << "every output parameter stays within [0, 1]";
    EXPECT_EQ(stormed.alteredSamples, 0);
}

// A tone whose tail dies away through the subnormal range into digital silence: the tail passes
// through bit for bit, and once it is over nothing is left computing with subnormal values (slow
// on x86 for as long as the silence lasts), and the input envelope reads exactly 0.
TEST_P(ExtremeInput, ATailDyingAwayIntoSilenceLeavesNoSubnormalWorkBehind)
{
    RVL_REQUIRE_MODEL();
    Player player(GetParam());
    const double frequency = 220.0;
    player.play(50, [&](int64_t n) { return static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * n / kRate)); });
    const int64_t tailStart = player.position;
    // -900 dB per second: from 0.5 to below the smallest subnormal float within a second.
    player.play(100, [&](int64_t n) {
        const double t = static_cast<double>(n - tailStart) / kRate;
        return static_cast<float>(0.5 * std::pow(10.0, -45.0 * t) * std::sin(2.0 * M_PI * frequency * n / kRate));
    });
    EXPECT_EQ(player.alteredSamples, 0) << "the tail passes through as it came";
    // Long enough for the polyphonic model's window to fall silent.
    player.silence(2.5);

    std::feclearexcept(FE_ALL_EXCEPT);
    player.silence(1.0);
    EXPECT_FALSE(std::fetestexcept(FE_UNDERFLOW)) << "no arithmetic on subnormal values in silence";
    EXPECT_EQ(player.block->outputValue(Id::InputEnvelope), 0.0);
}

// A source that never quite reaches zero (an upstream filter stuck on a subnormal value) passes
// through as it is, and the detection takes it for the silence it is without computing with it.
TEST_P(ExtremeInput, SubnormalInputPassesThroughAndIsSilenceToTheDetection)
{
    RVL_REQUIRE_MODEL();
    Player player(GetParam());
    player.silence(0.5);
    const float smallest = std::numeric_limits<float>::denorm_min();
    std::feclearexcept(FE_ALL_EXCEPT);
    for (int b = 0; b < static_cast<int>(kRate / kBlock); ++b) {
        float l[kBlock];
        float r[kBlock];
        for (int32 i = 0; i < kBlock; ++i) {
            l[i] = static_cast<float>((i * 7 + b) % 1000 + 1) * smallest;
            r[i] = (i % 3 == 0 ? -3.0f : 1.0f) * smallest;
        }
        player.run(l, r);
    }
    EXPECT_FALSE(std::fetestexcept(FE_UNDERFLOW)) << "no arithmetic on subnormal values";
    EXPECT_EQ(player.alteredSamples, 0) << "the samples pass as they are";
    EXPECT_EQ(player.block->outputValue(Id::InputEnvelope), 0.0);
    EXPECT_TRUE(player.onPitches.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ExtremeInput,
                         ::testing::Values(ModeCase{"Monophonic", Mode::Monophonic, kRealtime},
                                           ModeCase{"Polyphonic", Mode::Polyphonic, kOffline},
                                           ModeCase{"Percussion", Mode::Percussion, kRealtime}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

} // namespace
