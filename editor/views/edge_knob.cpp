/*
 * Draws a rotary knob in layers and turns vertical drags and keys into value edits. The shaded
 * disc comes first, then CKnob's drawing calls back drawCorona for the arcs, and the text goes on
 * top. The tag selects the behaviour: two tags show their value as an arc and snap to steps when
 * dragged, while the threshold tag shows a live meter and a threshold arc on one decibel scale. A
 * drag keeps its own unrounded value between press and release, with the edit held open for that
 * time.
 */
#include "editor/views/edge_knob.h"

#include "editor/views/fill_circle.h"
#include "editor/views/mouse_buttons.h"
#include "editor/views/palette.h"
#include "editor/views/text_helpers.h"
#include "plugin/parameter_ids.h"

#include "vstgui/lib/cdrawcontext.h"
#include "vstgui/lib/cgraphicspath.h"
#include "vstgui/lib/events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rvl::plugin {

using namespace VSTGUI;

namespace {
constexpr double kViewMargin = 5.0;    // points around the requested rect
constexpr double kSurfaceInset = 9.0;  // points inside the view rect
constexpr float kStartAngle = 2.3561945f;  // 3/4 pi: lower left
constexpr float kRangeAngle = 4.71238899f; // 3/2 pi, clockwise over the top
constexpr double kCoronaInset = 10.5;  // points
constexpr double kArcWidth = 3.0;      // points
constexpr float kDragRange = 100.0f;   // points of travel for the whole range
constexpr float kMinimumWheelStep = 0.00666666683f; // 1/150
constexpr float kHoldWheelStep = 0.004f;            // 1/250
constexpr float kThresholdWheelStep = 0.0249742772f; // one decibel of the range
constexpr double kMinimumSteps = 150.0;
constexpr double kHoldSteps = 250.0;
constexpr double kThresholdFloorDb = -52.04119982655925;
// Added to the floor this gives -12 dB, the highest threshold the knob can reach.
constexpr double kThresholdRangeDb = 40.04119982655925;
constexpr double kArcFloorDb = -60.0; // the sweep spans -60..0 dB
constexpr double kLabelWidth = 68.0, kLabelHeight = 20.0; // points
constexpr double kValueWidth = 64.0, kValueHeight = 20.0; // points

constexpr int32_t kMinimumTag = static_cast<int32_t>(ParameterId::MinimumDuration);
constexpr int32_t kHoldTag = static_cast<int32_t>(ParameterId::Hold);
constexpr int32_t kThresholdTag = static_cast<int32_t>(ParameterId::InputThreshold);

CRect grown(CRect r, double by)
{
    r.inset(-by, -by);
    return r;
}

float wheelStepFor(int32_t tag)
{
    if (tag == kMinimumTag)
        return kMinimumWheelStep;
    if (tag == kHoldTag)
        return kHoldWheelStep;
    return kThresholdWheelStep;
}

CRect centredRect(const CPoint& c, double width, double height)
{
    return CRect(c.x - width / 2, c.y - height / 2, c.x + width / 2, c.y + height / 2);
}
} // namespace

EdgeKnob::EdgeKnob(const CRect& size, IControlListener* listener, int32_t tag, std::function<void()> reset)
: CKnob(grown(size, kViewMargin), listener, tag, nullptr, nullptr, CPoint(0, 0), kCoronaDrawing | kSkipHandleDrawing),
  resetAction(std::move(reset))
{
    // The view is larger than the requested rect to leave room for drawing, but the mouse responds
    // only within the requested rect.
    setMouseableArea(size);
    setStartAngle(kStartAngle);
    setRangeAngle(kRangeAngle);
    setCoronaInset(kCoronaInset);
    setHandleLineWidth(kArcWidth);
    setKnobRange(kDragRange);
    setWantsFocus(true);
    setWheelInc(wheelStepFor(tag));
}

EdgeKnob::~EdgeKnob() { surface.release(); }

// Maps a linear level to the share of the sweep: 0.1 is -20 dB, which gives 40/60 or about 0.67.
// Levels from 1 upwards fill the sweep, and those at or below 0.001 leave it empty. Zero and
// negative levels return early because they have no logarithm.
double EdgeKnob::meterFraction(double level)
{
    if (level <= 0.0)
        return 0.0;
    return std::clamp((20.0 * std::log10(level) - kArcFloorDb) / -kArcFloorDb, 0.0, 1.0);
}

double EdgeKnob::thresholdDecibels(double normalized)
{
    return kThresholdFloorDb + kThresholdRangeDb * std::clamp(normalized, 0.0, 1.0);
}

// Uses the same -60..0 dB scale as the meter, so the ends of both arcs can be compared directly.
// The knob's range covers only part of it, from about 0.13 at 0 to 0.8 at 1.
double EdgeKnob::thresholdFraction(double normalized)
{
    return std::clamp((thresholdDecibels(normalized) - kArcFloorDb) / -kArcFloorDb, 0.0, 1.0);
}

void EdgeKnob::setMeterLevel(double level)
{
    // Compares the arcs rather than the levels, so a change from 1.2 to 1.5, both at the full
    // sweep, causes no redraw.
    const bool arcMoves = meterFraction(level) != meterFraction(meterLevel);
    meterLevel = level;
    if (arcMoves)
        invalid();
}

void EdgeKnob::setBlinking(bool on)
{
    const auto now = std::chrono::steady_clock::now();
    // Only the change from off to on restarts the phase, so repeated calls with true do not
    // disturb the rhythm.
    if (on && !blinking)
        blinkStart = now;
    const bool changed = on != blinking;
    blinking = on;
    // While blinking, only a change of phase needs a redraw.
    if (changed || (blinking && blinkPhaseOn(blinkStart, now) != drawnBlinkOn))
        invalid();
}

void EdgeKnob::draw(CDrawContext* context)
{
    context->setDrawMode(kAntiAliasing);
    drawSurface(surface, *context, 0.0, CRect(getViewSize()).inset(kSurfaceInset, kSurfaceInset));
    CKnob::draw(context);

    const CPoint centre = getViewSize().getCenter();
    const int32_t tag = getTag();
    if (tag == kMinimumTag || tag == kHoldTag) {
        drawCentredText(*context, tag == kMinimumTag ? "MIN" : "HOLD", kWhiteColor, kControlFontSize,
                        centredRect(centre, kLabelWidth, kLabelHeight));
    } else if (tag == kThresholdTag) {
        char text[24];
        std::snprintf(text, sizeof text, "%.0f", thresholdDecibels(getValueNormalized()));
        drawValueWithUnit(*context, text, "dB", kWhiteColor, centredRect(centre, kValueWidth, kValueHeight));
    }
    setDirty(false);
}

void EdgeKnob::drawCorona(CDrawContext* context) const
{
    const int32_t tag = getTag();
    if (tag == kMinimumTag || tag == kHoldTag) {
        drawKnobArc(*context, kAmberColor, true, getValueNormalized());
    } else if (tag == kThresholdTag) {
        // The meter arc is drawn first, so the threshold arc lies over it where they overlap.
        drawKnobArc(*context, kWhiteColor, false, meterFraction(meterLevel));
        // Remembers the phase that was painted; setBlinking compares it with the current one to
        // decide on a redraw.
        drawnBlinkOn = !blinking || blinkPhaseOn(blinkStart, std::chrono::steady_clock::now());
        if (drawnBlinkOn)
            drawKnobArc(*context, kAmberColor, false, thresholdFraction(getValueNormalized()));
    }
}

// Strokes an arc over the given fraction of the sweep. At zero it draws either nothing or, with
// drawAtZero, a dot as wide as the arc at the start of the sweep, so the empty position stays
// visible.
void EdgeKnob::drawKnobArc(CDrawContext& context, const CColor& colour, bool drawAtZero, double fraction) const
{
    if (fraction <= 0.0 && !drawAtZero)
        return;
    const CRect r = CRect(getViewSize()).inset(getCoronaInset(), getCoronaInset());
    const double start = getStartAngle();
    if (fraction <= 0.0) {
        const CPoint c = r.getCenter();
        const double dotRadius = getHandleLineWidth() / 2.0;
        // The y axis points down, so a start angle of 3/4 pi puts the dot at the lower left.
        const CPoint dot(c.x + std::cos(start) * r.getWidth() / 2.0, c.y + std::sin(start) * r.getHeight() / 2.0);
        context.saveGlobalState();
        context.setDrawMode(kAntiAliasing | kNonIntegralMode);
        fillCircle(context, dot, dotRadius, colour);
        context.restoreGlobalState();
        return;
    }
    auto path = owned(context.createGraphicsPath());
    if (!path)
        return;
    // Half the sweep adds 3/4 pi to the start and ends at 3/2 pi, which is straight up.
    addArc(path, r, start, fraction * getRangeAngle());
    context.saveGlobalState();
    context.setLineStyle(CLineStyle(CLineStyle::kLineCapRound));
    context.setFrameColor(colour);
    context.setLineWidth(getHandleLineWidth());
    context.setDrawMode(kAntiAliasing | kNonIntegralMode);
    context.drawGraphicsPath(path, CDrawContext::kPathStroked);
    context.restoreGlobalState();
}

void EdgeKnob::setEditedValue(double normalized)
{
    const float before = getValueNormalized();
    setValueNormalized(static_cast<float>(normalized));
    // Compares the stored values, so an input that ends up as the same float sends no
    // notification.
    if (getValueNormalized() != before) {
        valueChanged();
        invalid();
    }
}

CMouseEventResult EdgeKnob::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    const int32_t pressed = mouseButtons(buttons);
    if (pressed == kLButton) {
        // Ends an edit that recent wheel movement may still hold open, before the drag begins its
        // own.
        invalidMouseWheelEditTimer(this);
        dragStartValue = dragValue = getValueNormalized();
        lastMouseY = where.y;
        dragging = true;
        beginEdit();
        return kMouseEventHandled;
    }
    if (pressed == kMButton) {
        invalidMouseWheelEditTimer(this);
        if (resetAction)
            resetAction();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    return kMouseEventNotHandled;
}

CMouseEventResult EdgeKnob::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!dragging || mouseButtons(buttons) != kLButton)
        return kMouseEventNotHandled;
    double span = getKnobRange();
    // The modifier scales the travel needed for the whole range by the zoom factor.
    if (buttons & kZoomModifier)
        span *= getZoomFactor();
    // Moving up lowers y and so raises the value; 10 points add 0.1 without the modifier. The
    // running value is clamped at each move, so after overshooting an end the knob responds as
    // soon as the pointer turns back.
    dragValue = std::clamp(dragValue + (lastMouseY - where.y) / span, 0.0, 1.0);
    lastMouseY = where.y;
    // The sum stays unquantised so that slow drags still add up.
    double value = dragValue;
    // From 0, a move of 0.3 points gives 0.003 * 150 = 0.45 and rounds to no step; a second one
    // reaches 0.9 and moves the knob to 1/150.
    if (getTag() == kMinimumTag)
        value = std::round(dragValue * kMinimumSteps) / kMinimumSteps;
    else if (getTag() == kHoldTag)
        value = std::round(dragValue * kHoldSteps) / kHoldSteps;
    setEditedValue(value);
    return kMouseEventHandled;
}

CMouseEventResult EdgeKnob::onMouseUp(CPoint&, const CButtonState&)
{
    if (!dragging)
        return kMouseEventNotHandled;
    dragging = false;
    endEdit();
    return kMouseEventHandled;
}

CMouseEventResult EdgeKnob::onMouseCancel()
{
    if (!dragging)
        return kMouseEventNotHandled;
    // The start value is restored before the edit closes, so the change back belongs to the same
    // edit as the drag.
    setEditedValue(dragStartValue);
    dragging = false;
    endEdit();
    return kMouseEventHandled;
}

void EdgeKnob::onKeyboardEvent(KeyboardEvent& event)
{
    const int32_t tag = getTag();
    // The threshold knob skips these keys and leaves its keyboard handling to CKnob, as do events
    // with modifiers.
    if ((tag == kMinimumTag || tag == kHoldTag) && event.type == EventType::KeyDown && event.modifiers.empty()) {
        if (event.virt == VirtualKey::End || event.virt == VirtualKey::Home) {
            beginEdit();
            setEditedValue(event.virt == VirtualKey::End ? 1.0 : 0.0);
            endEdit();
            event.consumed = true;
            return;
        }
        if (event.virt == VirtualKey::Back) {
            invalidMouseWheelEditTimer(this);
            if (resetAction)
                resetAction();
            event.consumed = true;
            return;
        }
    }
    CKnob::onKeyboardEvent(event);
}

bool EdgeKnob::drawFocusOnTop() { return true; }

bool EdgeKnob::getFocusPath(CGraphicsPath& outPath)
{
    // The two outlines lie 2 points apart and, filled even-odd, leave a ring. The outer one is 1
    // point inside the requested rect, since the view adds a margin of 5.
    outPath.addEllipse(CRect(getViewSize()).inset(6, 6));
    outPath.addEllipse(CRect(getViewSize()).inset(8, 8));
    return true;
}

} // namespace rvl::plugin
