// The built bundle as a host sees it: loaded through its Linux entry points, its factory and
// classes, its buses, and the processor and controller working together through the host.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/embedded_model.h"
#include "plugin/class_ids.h"
#include "plugin/message_ids.h"
#include "plugin/parameter_ids.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "tools/host/plugin_host.h"

namespace rvl::plugin {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using rvl::host::HostedNoteEvent;
using rvl::host::PluginHost;

// A failed load records a non-fatal failure with the loader's message and still returns null, so
// each caller asserts the pointer before using it.
std::unique_ptr<PluginHost> loadBundle()
{
    std::string error;
    auto host = PluginHost::load(RVL_BUNDLE_PATH, error);
    EXPECT_NE(host, nullptr) << error;
    return host;
}

// Copies the 16 id bytes as unsigned values. Read as plain char, a byte such as 0xC0 could turn
// negative and no longer equal the literal it is compared with.
std::vector<uint8_t> bytesOf(const VST3::UID& id)
{
    const auto& data = id.data();
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + 16);
}

TEST(BundleHost, FactoryDescribesTheTwoClasses)
{
    auto host = loadBundle();
    ASSERT_TRUE(host);
    const auto& factory = host->factory();
    EXPECT_EQ(factory.info().vendor(), "Vaskor");
    EXPECT_TRUE(factory.info().flags() & PFactoryInfo::kUnicode);
    const auto classes = factory.classInfos();
    // Fatal, because the checks below index both entries.
    ASSERT_EQ(classes.size(), 2u);

    EXPECT_EQ(classes[0].name(), "RAVENLUTE");
    EXPECT_EQ(classes[0].category(), kVstAudioEffectClass);
    EXPECT_EQ(classes[0].subCategoriesString(), "Fx|Analyzer");
    EXPECT_EQ(classes[0].version(), "1.0.0");
    EXPECT_EQ(classes[0].cardinality(), 0x7FFFFFFF);
    // Hosts find a plug-in again by its class id, so these bytes must stay as they are for saved
    // projects to keep loading it. They are compared in stored order, which also fixes the byte
    // layout.
    EXPECT_EQ(bytesOf(classes[0].ID()), (std::vector<uint8_t>{0x5D, 0x77, 0xC0, 0xB1, 0xE1, 0x16, 0x45, 0x7B, 0xA6,
                                                              0xB8, 0x94, 0x29, 0x31, 0xF1, 0x3E, 0x71}));

    EXPECT_EQ(classes[1].name(), "RAVENLUTE Controller");
    EXPECT_EQ(classes[1].category(), kVstComponentControllerClass);
    EXPECT_EQ(classes[1].subCategoriesString(), "");
    EXPECT_EQ(bytesOf(classes[1].ID()), (std::vector<uint8_t>{0x09, 0x9F, 0x1D, 0x52, 0x70, 0xD2, 0x4C, 0x6D, 0xB4,
                                                              0x3A, 0x2B, 0xC7, 0x98, 0x01, 0xD0, 0x32}));
    EXPECT_EQ(classes[1].sdkVersion(), classes[0].sdkVersion());
}

TEST(BundleHost, GetPluginFactoryHandsOutOneFactory)
{
    auto host = loadBundle();
    ASSERT_TRUE(host);
    // A raw pointer is enough for the comparison because `host` stays alive to the end of the
    // test, which keeps the library loaded during the second load.
    IPluginFactory* first = host->factory().get();
    ASSERT_NE(first, nullptr);
    // A second module load within the process shares the library and so the factory.
    auto second = loadBundle();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->factory().get(), first);
}

TEST(BundleHost, BusesAndArrangements)
{
    auto host = loadBundle();
    ASSERT_TRUE(host);
    IComponent& component = host->component();
    // The event bus has to exist before index 0 is queried below, hence the fatal checks.
    ASSERT_EQ(component.getBusCount(kAudio, kInput), 1);
    ASSERT_EQ(component.getBusCount(kAudio, kOutput), 1);
    ASSERT_EQ(component.getBusCount(kEvent, kOutput), 1);
    BusInfo info{};
    component.getBusInfo(kEvent, kOutput, 0, info);
    EXPECT_EQ(info.channelCount, 1);
    // The name is a zero-terminated UTF-16 array, so the cast lets it be compared with a u""
    // literal.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.name)), u"Detected notes");

    SpeakerArrangement mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo, surround = SpeakerArr::k51;
    // Each address stands for an array of one arrangement, matching the count of 1 that follows
    // it.
    EXPECT_EQ(host->audioProcessor().setBusArrangements(&mono, 1, &mono, 1), kResultTrue);
    // Equal layouts are required even where mono and stereo are each accepted alone. Only
    // acceptance is ruled out here, not one particular refusal code.
    EXPECT_NE(host->audioProcessor().setBusArrangements(&mono, 1, &stereo, 1), kResultTrue);
    EXPECT_NE(host->audioProcessor().setBusArrangements(&surround, 1, &surround, 1), kResultTrue);
    EXPECT_EQ(host->audioProcessor().canProcessSampleSize(kSample64), kResultFalse);
}

TEST(BundleHost, StateRoundTripsBetweenProcessorAndController)
{
    auto host = loadBundle();
    ASSERT_TRUE(host);
    IEditController& controller = host->controller();
    // Edits reach the processor as parameter changes of the next block; without processing, set
    // them through a saved state instead, as a host restoring a project does.
    std::vector<char> state;
    ASSERT_TRUE(host->saveState(state));
    // The exact size pins the stream layout that the two fixed offsets below depend on. A field
    // added or resized in the state must be followed here and in those offsets.
    ASSERT_EQ(state.size(), 112214u);
    // Change the chord (offset 60) and the note switches (offset 12) in the stream.
    const int32_t chord = 26, mask = 0xAB5;
    std::memcpy(state.data() + 60, &chord, 4);
    // 0xAB5 has bits 0, 2, 4, 5, 7, 9 and 11 set. Bit n belongs to noteSwitchId(n), so switch 1
    // must read off and switch 2 on after the load.
    std::memcpy(state.data() + 12, &mask, 4);
    ASSERT_TRUE(host->loadState(state));
    // The stream holds the chord as a plain index while the controller holds it normalized: 26 of
    // 65 steps gives 0.4.
    EXPECT_DOUBLE_EQ(controller.getParamNormalized(ParameterId::Chord), 26.0 / 65.0);
    EXPECT_EQ(controller.getParamNormalized(noteSwitchId(1)), 0.0);
    EXPECT_EQ(controller.getParamNormalized(noteSwitchId(2)), 1.0);

    std::vector<char> again;
    ASSERT_TRUE(host->saveState(again));
    // Comparing whole streams shows that loading and saving lose nothing, in the edited fields or
    // in the rest of the 112214 bytes.
    EXPECT_EQ(again, state);

    // The cut stream still contains the note switches and the chord, so it must be refused for
    // being incomplete and not for lacking these fields. The chord shown by the controller stays
    // at 26.
    std::vector<char> broken(state.begin(), state.begin() + 1000);
    EXPECT_FALSE(host->loadState(broken));
    EXPECT_DOUBLE_EQ(controller.getParamNormalized(ParameterId::Chord), 26.0 / 65.0);
}

TEST(BundleHost, ControllerInterlocksAndMessagesReachTheProcessor)
{
    auto host = loadBundle();
    ASSERT_TRUE(host);
    IEditController& controller = host->controller();
    EXPECT_EQ(controller.getParameterCount(), 88);
    controller.setParamNormalized(ParameterId::Percussion, 1.0);
    // The order matters: with percussion already on, the controller turns down the request for
    // polyphony and keeps 0.
    controller.setParamNormalized(ParameterId::Polyphony, 1.0);
    EXPECT_EQ(controller.getParamNormalized(ParameterId::Polyphony), 0.0);

    // Switching device out goes to the processor and comes back as its status; on a machine
    // without a MIDI sequencer that status is an error and the switch shows off.
    controller.setParamNormalized(ParameterId::MidiDeviceOut, 1.0);
    const double shown = controller.getParamNormalized(ParameterId::MidiDeviceOut);
    // Either outcome is accepted, since it depends on the machine, but the switch must settle on
    // one end and not between.
    EXPECT_TRUE(shown == 0.0 || shown == 1.0);
    // The processor's own answer comes back through the host, so a refused command can be told
    // from an accepted one.
    EXPECT_EQ(host->sendToProcessor(MessageId::Percussion, MessageAttribute::Command, 1), kInvalidArgument);
    EXPECT_EQ(host->sendToProcessor(MessageId::Percussion, MessageAttribute::Command, 2), kResultOk);
}

// Converts a MIDI note to its equal-tempered frequency, 12 notes to the octave around note 69 at
// 440 Hz: note 60 gives about 261.6 Hz and note 72 about 523.3 Hz. Each tone starts at phase zero.
std::vector<float> tone(double rate, double seconds, int note, float amplitude)
{
    std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
    const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * f * static_cast<double>(i) / rate));
    return samples;
}

TEST(BundleHost, TranscribesASynthesizedMelody)
{
    // Checked before the bundle is loaded, because start() could only fail in such a build.
    if (embeddedModel().size == 0)
        GTEST_SKIP() << "this build has no polyphonic model, so processing cannot be set up";
    auto host = loadBundle();
    ASSERT_TRUE(host);
    std::string error;
    ASSERT_TRUE(host->start(48000.0, 512, kOffline, 1, error)) << error;
    const int melody[] = {60, 64, 67, 72};
    std::vector<float> audio;
    for (int note : melody) {
        auto t = tone(48000.0, 0.4, note, 0.5f);
        audio.insert(audio.end(), t.begin(), t.end());
        // Each note is 19200 samples of tone and 4800 of silence, 0.1 s, which separates it from
        // the next one. Four notes make 96000 samples.
        audio.insert(audio.end(), 4800, 0.0f);
    }
    std::vector<HostedNoteEvent> events;
    for (std::size_t at = 0; at < audio.size(); at += 512) {
        const float* channel = audio.data() + at;
        // 96000 samples are 187 full blocks and one of 256, so the last call also covers a block
        // shorter than the maximum.
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(512, audio.size() - at));
        ASSERT_TRUE(host->process(&channel, n, events));
        // Comparing bytes is stricter than comparing floats, which would take -0.0 for 0.0.
        ASSERT_EQ(std::memcmp(host->output(0), channel, sizeof(float) * static_cast<std::size_t>(n)), 0)
            << "audio passes through bit for bit";
    }
    std::vector<int> notes;
    for (const auto& e : events)
        if (e.noteOn)
            notes.push_back(e.pitch);
    // Equality of the whole list rules out missed, repeated, additional and reordered notes at
    // once.
    EXPECT_EQ(notes, std::vector<int>(std::begin(melody), std::end(melody)));
}

} // namespace
} // namespace rvl::plugin
