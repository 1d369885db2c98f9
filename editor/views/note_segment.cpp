/*
 * Draws the LED and title of one ring wedge, hit-tests the wedge and outlines it for keyboard
 * focus. Outside code writes the public state fields; ledLit and ledAmber turn them, with hover
 * and key state, into two flags that draw paints and remembers. ledOutdated compares the
 * remembered pair with the current one, so a caller can redraw only on a change. Position 0 is at
 * the top and numbers rise clockwise.
 */
#include "editor/views/note_segment.h"

#include "editor/views/palette.h"
#include "editor/views/wheel_surface.h"
#include "plugin/parameter_ids.h"

#include "vstgui/lib/cdrawcontext.h"
#include "vstgui/lib/cgraphicspath.h"
#include "vstgui/lib/events.h"

#include <cmath>

namespace rvl::plugin {

using namespace VSTGUI;

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kWedgeAngle = kPi / 6.0;
constexpr double kTitleRadius = 86.0; // points from the ring centre
constexpr int32_t kPositionCount = 12;
constexpr int kArcSteps = 24;
constexpr int32_t kFirstPercussionTag = 120;
constexpr double kFocusBand = 2.0; // points
// Wide enough for the LED and the longest title, "PLAY"; adjacent boxes may overlap.
constexpr double kTitleAreaHalfWidth = 34.0; // points
constexpr double kTitleAreaHalfHeight = 12.0; // points

// With y pointing down, angles grow clockwise from due right; the quarter turn taken off puts
// position 0 at the top, and position 3 at 90 - 90 = 0 degrees.
double centreAngle(int32_t position) { return position * kWedgeAngle - kPi / 2.0; }
} // namespace

bool inSegmentWedge(int32_t position, double x, double y)
{
    const double dx = x - kRingCentreX;
    const double dy = y - kRingCentreY;
    const double q = dx * dx + dy * dy;
    if (q < kRingHoleRadius * kRingHoleRadius || q > kRingOuterRadius * kRingOuterRadius)
        return false;
    // The quarter turn added here undoes the one in centreAngle. A point 350 degrees clockwise
    // from the top gives 11.67 + 0.5 = 12.17, floored to 12, and the modulo brings it back to
    // wedge 0, which straddles the top.
    double a = std::atan2(dy, dx) + kPi / 2.0;
    if (a < 0.0)
        a += 2.0 * kPi;
    // The tiny bias gives a point on a boundary to the wedge clockwise of it.
    const auto k = static_cast<int32_t>(std::floor(a / kWedgeAngle + 0.5 + 1e-10)) % kPositionCount;
    return k == position;
}

void segmentFocusPath(int32_t position, CGraphicsPath& path, double width)
{
    const double outer = kRingOuterRadius + width;
    const double inner = kRingHoleRadius - width;
    const double c = centreAngle(position);
    // The margin becomes an angle at the title radius, so the side edges move out by width points
    // of arc there, a little more at the rim and less at the hole.
    const double half = kWedgeAngle / 2.0 + width / kTitleRadius;
    const double a0 = c - half;
    const double a1 = c + half;
    auto at = [](double radius, double angle) {
        return CPoint(kRingCentreX + radius * std::cos(angle), kRingCentreY + radius * std::sin(angle));
    };
    path.beginSubpath(at(outer, a0));
    for (int k = 1; k <= kArcSteps; ++k)
        path.addLine(at(outer, a0 + (a1 - a0) * k / kArcSteps));
    path.addLine(at(inner, a1));
    for (int k = 1; k <= kArcSteps; ++k)
        path.addLine(at(inner, a1 - (a1 - a0) * k / kArcSteps));
    path.closeSubpath();
}

NoteSegment::NoteSegment(IControlListener* listener, int32_t pos, UTF8StringPtr title,
                         std::function<void()> reset, std::function<void()> backspace, const CRect& rect)
: LightButton(listener, static_cast<int32_t>(noteSwitchId(pos)), title, std::move(reset), rect),
  position(pos), backspaceAction(std::move(backspace))
{
}

NoteSegment::~NoteSegment() = default;

bool NoteSegment::ledLit() const
{
    if (showsPlay)
        return playHighlight;
    // With 3 examples recorded, positions 0 to 2 are lit; ledAmber turns 4 to 11 amber and leaves
    // 3 dark unless it is the blinking target.
    if (recordedExamples >= 0)
        return position < recordedExamples;
    if (percussionMode && !slotLearned)
        return false;
    // ledAmber is false in this state, so hover or a key press holds the LED green through the
    // dark half of the blink instead of turning it amber.
    if (playHighlight)
        return playBlinkPhase || hovered || keyPressed;
    return isLit();
}

bool NoteSegment::ledAmber(std::chrono::steady_clock::time_point now) const
{
    if (recordedExamples >= 0) {
        if (recordingTarget)
            return blinkPhaseOn(targetStart, now);
        return position > recordedExamples;
    }
    if (playHighlight)
        return false;
    return slotSwitchedOff || hovered || keyPressed;
}

bool NoteSegment::ledOutdated(std::chrono::steady_clock::time_point now) const
{
    return ledLit() != drawnLit || ledAmber(now) != drawnAmber;
}

CRect NoteSegment::titleArea() const
{
    const double theta = centreAngle(position);
    const double cx = kRingCentreX + kTitleRadius * std::cos(theta);
    const double cy = kRingCentreY + kTitleRadius * std::sin(theta);
    return CRect(cx - kTitleAreaHalfWidth, cy - kTitleAreaHalfHeight, cx + kTitleAreaHalfWidth,
                 cy + kTitleAreaHalfHeight);
}

void NoteSegment::invalid()
{
    setDirty(false);
    invalidRect(titleArea());
}

void NoteSegment::draw(CDrawContext* context)
{
    const bool lit = ledLit();
    const bool amber = ledAmber(std::chrono::steady_clock::now());
    // These must be the very values painted below, since ledOutdated takes them for what is on
    // screen.
    drawnLit = lit;
    drawnAmber = amber;
    context->setDrawMode(kAntiAliasing);
    context->setFont(getFont(), kControlFontSize);

    const double theta = centreAngle(position);
    const double cx = kRingCentreX + kTitleRadius * std::cos(theta);
    const double cy = kRingCentreY + kTitleRadius * std::sin(theta);
    const char* title = getTitle().data();
    const double width = context->getStringWidth(title);
    // LED, gap and title are centred as one group: a title 30 points wide makes 42, so the LED
    // starts 21 left of cx and the text 9 left of it.
    const double ledLeft = cx - (width + kLedDiameter + kLedGap) / 2.0;
    drawLed(*context, CPoint(ledLeft + kLedDiameter / 2.0, cy),
            amber ? kAmberColor : (lit ? kLedGreenColor : kLedOffColor));
    context->setFontColor(kWhiteColor);
    const double textLeft = ledLeft + kLedDiameter + kLedGap;
    context->drawString(title, CRect(textLeft, cy - 12, textLeft + width, cy + 12), kLeftText, true);
    setDirty(false);
}

bool NoteSegment::hitTest(const CPoint& where, const Event&) { return inSegmentWedge(position, where.x, where.y); }

CMouseEventResult NoteSegment::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!inSegmentWedge(position, where.x, where.y))
        return kMouseEventNotHandled;
    return LightButton::onMouseDown(where, buttons);
}

void NoteSegment::onKeyboardEvent(KeyboardEvent& event)
{
    // The tag is read at each event, so Backspace is taken only while it is 120 or higher. The
    // key-up is consumed too, as is a key-down with no action set, so neither reaches the base
    // class.
    if (event.virt == VirtualKey::Back && event.modifiers.empty() && getTag() >= kFirstPercussionTag) {
        if (event.type == EventType::KeyDown && backspaceAction)
            backspaceAction();
        event.consumed = true;
        return;
    }
    LightButton::onKeyboardEvent(event);
}

bool NoteSegment::drawFocusOnTop() { return true; }

bool NoteSegment::getFocusPath(CGraphicsPath& outPath)
{
    // Both outlines go into one path and run the same way round, so an even-odd fill leaves just
    // the band between them; a winding fill would cover the wedge.
    segmentFocusPath(position, outPath, kFocusBand);
    segmentFocusPath(position, outPath, 0.0);
    return true;
}

} // namespace rvl::plugin
