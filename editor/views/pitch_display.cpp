/*
 * Shows at the centre of the ring either a state word or the detected notes, read from the
 * controller's normalized parameters. updateShownValues takes a snapshot and tells whether a
 * redraw is due; draw reads the controller again, not the snapshot, so each parameter it uses must
 * also be in that list. draw chooses between percussion, multi-voice and single-voice reading, and
 * stops early with a word when no voice is confident enough. A null controller reads as all zeros
 * and shows LISTEN.
 */
#include "editor/views/pitch_display.h"

#include "editor/views/fill_circle.h"
#include "editor/views/palette.h"
#include "editor/views/text_helpers.h"
#include "editor/views/wheel_surface.h"
#include "engine/musical_tables.h"
#include "plugin/parameter_ids.h"

#include "public.sdk/source/vst/vsteditcontroller.h"
#include "vstgui/lib/cdrawcontext.h"
#include "vstgui/lib/cgraphicspath.h"
#include "vstgui/lib/platform/iplatformfont.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace rvl::plugin {

using namespace VSTGUI;

namespace {
constexpr double kPi = 3.141592653589793;
constexpr int kVoiceCount = 12;
constexpr double kMaxMidiNote = 127.0;
constexpr double kMinimumConfidence = 0.05;
constexpr double kArcRadius = 110.5;  // points: the outer rim of the ring
constexpr double kArcWidth = 3.0;     // points
constexpr double kDotRadius = 58.0;   // points from the centre
constexpr double kDotDiameter = 12.0; // points
constexpr double kNameFontSize = 16.0;
constexpr double kTextGap = 12.0; // points between name and cents
constexpr int kPercussionSlots = 12;

// One index is one voice in all three arrays: pitch in fractional semitones, note as a whole
// number from 0 to 127. Single-voice reading fills index 0 alone.
struct Voices {
    std::array<double, kVoiceCount> pitch{};
    std::array<int, kVoiceCount> note{};
    std::array<double, kVoiceCount> confidence{};
};

// The clamp keeps note % 12 usable as an array index, which a negative note would break.
int noteFrom(double normalized)
{
    return static_cast<int>(std::clamp(std::round(kMaxMidiNote * normalized), 0.0, kMaxMidiNote));
}

void drawArc(CDrawContext& context, int position)
{
    auto path = owned(context.createGraphicsPath());
    if (!path)
        return;
    const CRect rim(kRingCentreX - kArcRadius, kRingCentreY - kArcRadius, kRingCentreX + kArcRadius,
                    kRingCentreY + kArcRadius);
    // Degrees, with -90 at the top: position 0 spans -105 to -75, and position 3 spans -15 to 15
    // at the right.
    path->addArc(rim, 30.0 * position - 105.0, 30.0 * position - 75.0, true);
    context.setFrameColor(kAmberColor);
    context.setLineWidth(kArcWidth);
    context.drawGraphicsPath(path, CDrawContext::kPathStroked);
}

void drawDot(CDrawContext& context, double theta)
{
    const double x = kRingCentreX + kDotRadius * std::cos(theta);
    const double y = kRingCentreY + kDotRadius * std::sin(theta);
    fillCircle(context, CPoint(x, y), kDotDiameter / 2, kWhiteColor);
}

void drawStateWord(CDrawContext& context, const char* word)
{
    // This box and those of the name and cents are all centred on x = 132 by fixed numbers, so
    // they do not follow a change of kRingCentreX.
    drawCentredText(context, word, kWhiteColor, kControlFontSize, CRect(88, 148, 176, 180));
}

// Fonts without a cap height still need a line box: take the ascent, else a typical ratio.
double capHeightOf(double size)
{
    constexpr double kTypicalCapRatio = 0.7;
    auto font = editorFont(size);
    if (auto platformFont = font->getPlatformFont()) {
        if (platformFont->getCapHeight() > 0.0)
            return platformFont->getCapHeight();
        if (platformFont->getAscent() > 0.0)
            return platformFont->getAscent();
    }
    return kTypicalCapRatio * size;
}
} // namespace

PitchDisplay::PitchDisplay(const CRect& size, Steinberg::Vst::EditController* editController)
: CView(size), controller(editController)
{
}

PitchDisplay::~PitchDisplay() = default;

bool PitchDisplay::updateShownValues()
{
    auto value = [&](uint32_t id) { return controller ? controller->getParamNormalized(id) : 0.0; };
    std::array<double, kShownValueCount> now{};
    size_t n = 0;
    for (uint32_t id : {uint32_t(ParameterId::Percussion), uint32_t(ParameterId::RecordingPercussionSound),
                        uint32_t(ParameterId::DetectedPercussionSound), uint32_t(ParameterId::Polyphony),
                        uint32_t(ParameterId::ChordEnabled), uint32_t(ParameterId::DetectedNoteCount),
                        uint32_t(ParameterId::PolyphonicStandby), uint32_t(ParameterId::DetectedPitch),
                        uint32_t(ParameterId::OutputNote), uint32_t(ParameterId::DetectionConfidence)})
        now[n++] = value(id);
    for (int i = 0; i < kVoiceCount; ++i) {
        now[n++] = value(detectedPitchId(i));
        now[n++] = value(outputNoteId(i));
        now[n++] = value(confidenceId(i));
    }
    // Nothing checks n against the array's size at run time, so another value read above needs
    // kShownValueCount and this sum raised with it.
    static_assert(kShownValueCount == 10 + 3 * kVoiceCount);
    // The first call returns true whatever the values are; otherwise a display whose parameters
    // all start at zero would match the initial array and count as unchanged.
    const bool changed = !shownValuesRead || now != shownValues;
    shownValues = now;
    shownValuesRead = true;
    return changed;
}

void PitchDisplay::draw(CDrawContext* context)
{
    context->setDrawMode(kAntiAliasing);
    auto value = [&](uint32_t id) { return controller ? controller->getParamNormalized(id) : 0.0; };

    if (value(ParameterId::Percussion) > 0.5) {
        const bool recording = value(ParameterId::RecordingPercussionSound) > 0.0;
        // 0 means no sound and 1 to 12 a slot: 5/12 gives k = 5 and marks position 4, with the dot
        // at 4 * 30 - 90 = 30 degrees.
        const auto k = static_cast<int>(std::round(kPercussionSlots * value(ParameterId::DetectedPercussionSound)));
        drawStateWord(*context, recording ? "RECORD" : "LISTEN");
        if (!recording && k > 0) {
            drawArc(*context, k - 1);
            drawDot(*context, (k - 1) * kPi / 6.0 - kPi / 2.0);
        }
        setDirty(false);
        return;
    }

    Voices voices;
    int best = -1;
    int drawnVoices = 0;
    const bool polyphony = value(ParameterId::Polyphony) > 0.5;
    if (polyphony || value(ParameterId::ChordEnabled) > 0.5) {
        for (int i = 0; i < kVoiceCount; ++i) {
            voices.pitch[i] = kMaxMidiNote * value(detectedPitchId(i));
            voices.note[i] = noteFrom(value(outputNoteId(i)));
            voices.confidence[i] = value(confidenceId(i));
        }
        if (value(ParameterId::DetectedNoteCount) > 0.0) {
            // The strict comparison keeps the lowest index when confidences tie. With no detected
            // notes this loop is skipped, best stays -1 and a state word is shown.
            for (int i = 0; i < kVoiceCount; ++i)
                if (voices.confidence[i] > 0.0 && (best < 0 || voices.confidence[i] > voices.confidence[best]))
                    best = i;
        }
        if (best >= 0 && voices.confidence[best] > kMinimumConfidence) {
            // It is enough here that the best voice passes; the drawing loop goes over all twelve
            // and skips the weak ones itself.
            drawnVoices = kVoiceCount;
        } else {
            const bool standby = polyphony && value(ParameterId::PolyphonicStandby) > 0.5;
            drawStateWord(*context, standby ? "SLEEP" : "LISTEN");
            setDirty(false);
            return;
        }
    } else {
        voices.pitch[0] = kMaxMidiNote * value(ParameterId::DetectedPitch);
        voices.note[0] = noteFrom(value(ParameterId::OutputNote));
        voices.confidence[0] = value(ParameterId::DetectionConfidence);
        if (voices.confidence[0] > kMinimumConfidence && value(ParameterId::DetectedNoteCount) > 0.0) {
            best = 0;
            drawnVoices = 1;
        } else {
            drawStateWord(*context, "LISTEN");
            setDirty(false);
            return;
        }
    }

    std::array<bool, kPitchClassCount> arcDrawn{};
    context->setLineStyle(kLineSolid);
    for (int j = 0; j < drawnVoices; ++j) {
        if (!(voices.confidence[j] > kMinimumConfidence))
            continue;
        // Octaves share an arc: notes 48 and 60 both give class 0, so the arc is drawn once while
        // each voice keeps its own dot.
        const int pitchClass = voices.note[j] % 12;
        if (!arcDrawn[pitchClass]) {
            drawArc(*context, pitchClass);
            arcDrawn[pitchClass] = true;
        }
        // The dot follows the detected pitch with its fraction; the arc marks the output note.
        drawDot(*context, std::fmod(voices.pitch[j], 12.0) * kPi / 6.0 - kPi / 2.0);
    }

    char name[40];
    // Note 69 gives index 9 and octave 69 / 12 - 1 = 4; notes 0 to 11 fall in octave -1.
    std::snprintf(name, sizeof name, "%s%d", NoteNames[voices.note[best] % 12], voices.note[best] / 12 - 1);
    const double capName = capHeightOf(kNameFontSize);
    const double capCents = capHeightOf(kControlFontSize);
    // Name, gap and cents are centred together by cap height. At the fallback ratio of 0.7 they
    // take 11.2 + 12 + 8.4 = 31.6 points, so the name starts 15.8 above the centre.
    const double top = kRingCentreY - (capName + kTextGap + capCents) / 2.0;
    drawCentredText(*context, name, kAmberColor, kNameFontSize, CRect(72, top, 192, top + capName));

    char cents[24];
    // Measured from the output note, not the nearest one: pitch 60.25 with note 60 shows +25, but
    // with note 62 it shows -175.
    std::snprintf(cents, sizeof cents, "%+d",
                  static_cast<int>(std::round((voices.pitch[best] - voices.note[best]) * 100.0)));
    const double centsTop = top + capName + kTextGap;
    drawValueWithUnit(*context, cents, "CT", kWhiteColor, CRect(92, centsTop, 172, centsTop + capCents));
    setDirty(false);
}

} // namespace rvl::plugin
