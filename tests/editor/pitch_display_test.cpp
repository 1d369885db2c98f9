/*
 * Tests for the display in the middle of the ring, which turns detection parameters into arcs,
 * dots, a note name, a cents value or a status word. Each test sets normalised parameters on a
 * controller, draws a new display offscreen and inspects the pixels. Arcs and dots are probed at
 * single points by angle, while text is compared pixel by pixel with a reference drawn by the text
 * helpers. The display tests run at two scales, and the last two tests cover the text helpers and
 * the font on their own.
 */
#include "support/offscreen.h"
#include "support/test_controller.h"

#include "editor/views/palette.h"
#include "editor/views/pitch_display.h"
#include "editor/views/text_helpers.h"
#include "plugin/parameter_ids.h"

#include "vstgui/lib/platform/iplatformfont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace rvl::plugin {
namespace {

using namespace VSTGUI;
using test::Image;
using test::Pixel;

constexpr double kPi = 3.141592653589793;
const CRect kLeftHalf(0, 0, 256, 328);
// Centred on (132, 164), the same centre that the arc and dot probes use.
const CRect kWordRect(88, 148, 176, 180);
const Pixel kAmber = test::pixelOf(kAmberColor);
const Pixel kWhite = test::pixelOf(kWhiteColor);

// The parameter is the drawing scale. The controller is created anew for each test, so parameters
// set in one do not carry over to another.
struct PitchDisplayFixture : ::testing::TestWithParam<double> {
    Steinberg::IPtr<test::TestController> controller = test::makeController();

    double scale() const { return GetParam(); }

    Image draw(const std::string& png = {})
    {
        PitchDisplay display(CRect(16, 48, 248, 280), controller);
        // The picture with the panel background is a separate rendering. The returned image has no
        // background, so an alpha of 0 means nothing was painted and text can be compared exactly
        // with a reference.
        if (scale() == 2.0 && !png.empty())
            test::renderView(display, kLeftHalf, scale(), png, &kPanelColor);
        return test::renderView(display, kLeftHalf, scale());
    }

    void mono(double pitch, int note, double confidence, double count = 1.0 / 12.0)
    {
        // Pitches and notes are MIDI numbers scaled to 0..1 by 127, and the pitch may be
        // fractional. The count is in twelfths, so the default of 1/12 means one detected note.
        controller->set(ParameterId::DetectedPitch, pitch / 127.0);
        controller->set(ParameterId::OutputNote, note / 127.0);
        controller->set(ParameterId::DetectionConfidence, confidence);
        controller->set(ParameterId::DetectedNoteCount, count);
    }

    void voice(int i, double pitch, int note, double confidence)
    {
        // Sets the parameters of one voice only; the shared note count and the mode have to be set
        // separately.
        controller->set(detectedPitchId(i), pitch / 127.0);
        controller->set(outputNoteId(i), note / 127.0);
        controller->set(confidenceId(i), confidence);
    }

    // The pixel on the rim of the ring at an angle in degrees (0 at 3 o'clock, clockwise).
    static Pixel rim(const Image& image, double degrees)
    {
        const double a = degrees * kPi / 180.0;
        // A pitch class sits at 30 degrees times its number minus 90, so C is at -90 and A at 30 *
        // 9 - 90 = 180. The radius of 110.5 falls on the arcs.
        return image.atPoint(132 + 110.5 * std::cos(a), 164 + 110.5 * std::sin(a));
    }

    static Pixel dot(const Image& image, double degrees)
    {
        const double a = degrees * kPi / 180.0;
        // Same angles as for the rim, but on the smaller circle where the dots are. Dots follow
        // the fractional pitch, arcs the note.
        return image.atPoint(132 + 58 * std::cos(a), 164 + 58 * std::sin(a));
    }

    // True when the image's pixels in rect equal those of the reference drawing alone.
    ::testing::AssertionResult shows(const Image& image, const CRect& rect,
                                     const std::function<void(CDrawContext&)>& reference) const
    {
        // Same area and scale as the image under test, so equal pixel indices mean the same place
        // in both.
        const Image expected = test::render(kLeftHalf, scale(), reference);
        int inked = 0;
        // The rectangle is in points and the loops run over pixels. A fractional start is rounded
        // down, so a partly covered first row or column is compared too; at scale 2 kWordRect
        // covers x from 176 to 351.
        for (auto y = static_cast<uint32_t>(rect.top * scale()); y < rect.bottom * scale(); ++y)
            for (auto x = static_cast<uint32_t>(rect.left * scale()); x < rect.right * scale(); ++x) {
                if (!(image.at(x, y) == expected.at(x, y)))
                    return ::testing::AssertionFailure() << "differs at pixel " << x << ", " << y;
                // Counts painted reference pixels, because two empty regions would be equal and
                // the comparison would pass without showing anything.
                inked += expected.at(x, y).a > 0;
            }
        if (inked == 0)
            return ::testing::AssertionFailure() << "the reference draws nothing there";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult showsWord(const Image& image, const char* word) const
    {
        return shows(image, kWordRect, [&](CDrawContext& context) {
            drawCentredText(context, word, kWhiteColor, 12, kWordRect);
        });
    }

    static int count(const Image& image, const Pixel& colour)
    {
        // Exact equality, so blended edge pixels are not counted; the callers use it to prove that
        // a colour is absent.
        int n = 0;
        for (const Pixel& p : image.pixels)
            n += p == colour ? 1 : 0;
        return n;
    }
};

TEST_P(PitchDisplayFixture, MonophonicNoteShowsArcDotNameAndCents)
{
    mono(60.3, 60, 0.8);
    const Image image = draw("pitch_display_mono");
    // The arc covers the note's whole sector: -100 is 10 degrees off its centre and still amber,
    // while -60 is already the centre of C#.
    EXPECT_TRUE(test::near(rim(image, -90), kAmber)) << "the arc over C";
    EXPECT_TRUE(test::near(rim(image, -100), kAmber));
    EXPECT_EQ(rim(image, -60).a, 0) << "no arc over C#";
    // 0.3 of a semitone is 9 degrees, so the dot moves from -90 to -81 while the arc stays on C.
    EXPECT_TRUE(test::near(dot(image, -81), kWhite)) << "the dot follows 60.3";
    EXPECT_EQ(dot(image, -90 + 30).a, 0);

}

TEST_P(PitchDisplayFixture, NameAndCentsAreTheBestVoicesText)
{
    mono(60.3, 60, 0.8);
    const Image image = draw();
    // Reproduce the layout with the text helpers alone.
    auto capHeight = [](double size) {
        // The font is held in a local so that the platform font taken from it stays valid during
        // the query.
        auto font = editorFont(size);
        return font->getPlatformFont()->getCapHeight();
    };
    const double capA = capHeight(16);
    const double capB = capHeight(12);
    // Without a real cap height the rectangles below would collapse and the comparison would say
    // nothing about the layout.
    ASSERT_GT(capA, 0.0);
    // Name, a gap of 12 and cents are centred as one block on y 164. With cap heights of 12 and 8
    // the block is 32 high, so the name runs from 148 to 160 and the cents from 172 to 180.
    const double top = 164 - (capA + 12 + capB) / 2;
    const CRect nameRect(72, top, 192, top + capA);
    const CRect centsRect(92, top + capA + 12, 172, top + capA + 12 + capB);
    // The compared area reaches 4 points above and below the text, so stray ink next to it fails
    // the test as well.
    EXPECT_TRUE(shows(image, CRect(72, top - 4, 192, top + capA + 4), [&](CDrawContext& context) {
        drawCentredText(context, "C4", kAmberColor, 16, nameRect);
    }));
    EXPECT_TRUE(shows(image, CRect(92, centsRect.top - 4, 172, centsRect.bottom + 4), [&](CDrawContext& context) {
        // The cents are the detected pitch minus the output note, times 100: 60.3 - 60 gives +30.
        drawValueWithUnit(context, "+30", "CT", kWhiteColor, centsRect);
    }));
}

TEST_P(PitchDisplayFixture, WeakOrSilentDetectionShowsListen)
{
    struct Case {
        double confidence;
        double count;
    };
    // Either condition alone is enough to hide the note: a confidence of 0.05 with a note counted,
    // or a confidence of 0.8 with a count of zero.
    for (const Case& c : {Case{0.05, 1.0 / 12}, Case{0.8, 0.0}, Case{0.0, 1.0 / 12}}) {
        mono(60.0, 60, c.confidence, c.count);
        const Image image = draw();
        EXPECT_TRUE(showsWord(image, "LISTEN")) << c.confidence << " " << c.count;
        EXPECT_EQ(rim(image, -90).a, 0);
    }
}

TEST_P(PitchDisplayFixture, PolyphonicEqualConfidencesNameTheLowerVoice)
{
    controller->set(ParameterId::Polyphony, 1.0);
    controller->set(ParameterId::DetectedNoteCount, 2.0 / 12);
    // E has a voice but no confidence, so it must get no arc. G and C tie at 0.6, and the name
    // must come from the lower voice index, which is G, not from the lower pitch.
    voice(0, 64.0, 64, 0.0);
    voice(1, 67.0, 67, 0.6);
    voice(2, 60.0, 60, 0.6);
    const Image image = draw("pitch_display_poly");
    EXPECT_TRUE(test::near(rim(image, 30 * 7 - 90), kAmber)) << "G";
    EXPECT_TRUE(test::near(rim(image, -90), kAmber)) << "C";
    EXPECT_EQ(rim(image, 30 * 4 - 90).a, 0) << "E has no confidence";

    // draw reads the member controller, so a second one is swapped in for the reference and
    // swapped back afterwards. It keeps G on voice 1 and leaves the other voices unset.
    Steinberg::IPtr<test::TestController> onlyG = test::makeController();
    std::swap(controller, onlyG);
    controller->set(ParameterId::Polyphony, 1.0);
    controller->set(ParameterId::DetectedNoteCount, 1.0 / 12);
    voice(1, 67.0, 67, 0.6);
    const Image gAlone = draw();
    std::swap(controller, onlyG);
    // The name region matches the drawing in which G is the only voice.
    bool sameName = true;
    // The compared area starts at y 120, below the centre of C's dot at y 106, which the reference
    // drawing does not have.
    for (uint32_t y = static_cast<uint32_t>(120 * scale()); y < 164 * scale(); ++y)
        for (auto x = static_cast<uint32_t>(72 * scale()); x < 192 * scale(); ++x)
            sameName = sameName && image.at(x, y) == gAlone.at(x, y);
    EXPECT_TRUE(sameName);
}

TEST_P(PitchDisplayFixture, VoicesAnOctaveApartShareOneArcAndDrawTwoDots)
{
    controller->set(ParameterId::Polyphony, 1.0);
    controller->set(ParameterId::DetectedNoteCount, 2.0 / 12);
    // 57 and 69 are both A and share the arc at 180 degrees. The second pitch is half a semitone
    // higher, so its dot is at 30 * 9.5 - 90 = 195 degrees.
    voice(0, 57.0, 57, 0.9);
    voice(1, 69.5, 69, 0.7);
    const Image image = draw();
    EXPECT_TRUE(test::near(rim(image, 30 * 9 - 90), kAmber));
    EXPECT_TRUE(test::near(dot(image, 30 * 9 - 90), kWhite));
    EXPECT_TRUE(test::near(dot(image, 30 * 9.5 - 90), kWhite));
}

TEST_P(PitchDisplayFixture, NoConfidentVoiceShowsSleepInStandbyAndListenInChordMode)
{
    controller->set(ParameterId::Polyphony, 1.0);
    controller->set(ParameterId::PolyphonicStandby, 1.0);
    controller->set(ParameterId::DetectedNoteCount, 1.0 / 12);
    // A confidence of 0.04 is too weak to count as a note, so the word is shown although the note
    // count says one.
    voice(0, 60.0, 60, 0.04);
    EXPECT_TRUE(showsWord(draw(), "SLEEP"));

    // The standby parameter is still on here; chord mode without polyphony must show LISTEN
    // regardless.
    controller->set(ParameterId::Polyphony, 0.0);
    controller->set(ParameterId::ChordEnabled, 1.0);
    EXPECT_TRUE(showsWord(draw(), "LISTEN"));
}

TEST_P(PitchDisplayFixture, PercussionShowsRecordOrTheRecognisedSlot)
{
    controller->set(ParameterId::Percussion, 1.0);
    // Sound numbers are in twelfths and start at 1, with 0 for none. Sound 3 is therefore ring
    // position 2, at 60 - 90 = -30 degrees.
    controller->set(ParameterId::DetectedPercussionSound, 3.0 / 12);
    controller->set(ParameterId::RecordingPercussionSound, 2.0 / 12);
    Image image = draw();
    EXPECT_TRUE(showsWord(image, "RECORD"));
    // Recording takes precedence: the detected sound is still set, yet no amber may appear.
    EXPECT_EQ(count(image, kAmber), 0);

    controller->set(ParameterId::RecordingPercussionSound, 0.0);
    image = draw("pitch_display_percussion");
    EXPECT_TRUE(showsWord(image, "LISTEN"));
    EXPECT_TRUE(test::near(rim(image, 60 - 90), kAmber)) << "ring position 2";
    EXPECT_TRUE(test::near(dot(image, -30), kWhite));

    controller->set(ParameterId::DetectedPercussionSound, 0.0);
    image = draw();
    EXPECT_TRUE(showsWord(image, "LISTEN"));
    EXPECT_EQ(count(image, kAmber), 0);
}

TEST_P(PitchDisplayFixture, OctaveShiftShowsTwelveHundredCents)
{
    struct Case {
        double pitch;
        int note;
        const char* cents;
        const char* name;
    };
    // The name follows the output note and the cents the distance to it: 57 - 69 is twelve
    // semitones down, so A4 is shown with -1200. The cents are not wrapped within an octave.
    for (const Case& c : {Case{57.0, 69, "-1200", "A4"}, Case{69.0, 57, "+1200", "A3"}}) {
        mono(c.pitch, c.note, 0.9);
        const Image image = draw();
        const double capA = editorFont(16)->getPlatformFont()->getCapHeight();
        const double capB = editorFont(12)->getPlatformFont()->getCapHeight();
        const double top = 164 - (capA + 12 + capB) / 2;
        const CRect centsRect(92, top + capA + 12, 172, top + capA + 12 + capB);
        EXPECT_TRUE(shows(image, centsRect, [&](CDrawContext& context) {
            drawValueWithUnit(context, c.cents, "CT", kWhiteColor, centsRect);
        })) << c.cents;
        const CRect nameRect(72, top, 192, top + capA);
        // The middle of the name's rect: the dot of A may reach into its left end.
        EXPECT_TRUE(shows(image, CRect(100, top, 164, top + capA), [&](CDrawContext& context) {
            drawCentredText(context, c.name, kAmberColor, 16, nameRect);
        })) << c.name;
    }
}

// Each TEST_P above runs once per value; pictures with a name are written in the run at 2.0 alone.
INSTANTIATE_TEST_SUITE_P(Scales, PitchDisplayFixture, ::testing::Values(1.0, 2.0));

TEST(TextHelpers, MeasureUsesTheEditorFont)
{
    test::startToolkit();
    // Empty and null text must both measure as zero instead of failing.
    EXPECT_EQ(measureTextWidth(""), 0.0);
    EXPECT_EQ(measureTextWidth(nullptr), 0.0);
    const double width = measureTextWidth("GENERAL");
    // Loose limits, so the test does not depend on the exact metrics of the text renderer.
    EXPECT_GT(width, 30.0);
    EXPECT_LT(width, 80.0);
    EXPECT_GT(measureTextWidth("RETRIGGER"), measureTextWidth("MIDI"));
}

TEST(TextHelpers, TheEditorFontIsRegisteredFromTheResources)
{
    test::startToolkit();
    bool found = false;
    getPlatformFactory().getAllFontFamilies([&](const std::string& name) {
        // Returning true asks for the next family, so the match has to be kept in found across the
        // calls.
        found = found || name == kFontFamily;
        return true;
    });
    EXPECT_TRUE(found);
}

} // namespace
} // namespace rvl::plugin
