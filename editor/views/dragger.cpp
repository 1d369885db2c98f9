/*
 * Draws and edits a horizontal slider whose value snaps to equal steps, their number chosen by the
 * control's tag. Drawing and mouse handling share one track geometry, so the knob appears where a
 * press would put it. Drags and arrow, Home and End keys pass through setSteppedValue, which
 * snaps, notifies and redraws. A drag holds one edit open from the press to the release or cancel,
 * and the dragging flag marks that time.
 */
#include "editor/views/dragger.h"

#include "editor/views/fill_circle.h"
#include "editor/views/mouse_buttons.h"
#include "editor/views/palette.h"
#include "editor/views/text_helpers.h"
#include "plugin/parameter_ids.h"

#include "vstgui/lib/cdrawcontext.h"
#include "vstgui/lib/cframe.h"
#include "vstgui/lib/events.h"

#include <algorithm>
#include <cmath>

namespace rvl::plugin {

using namespace VSTGUI;

namespace {
constexpr double kTrackInset = 6.0;   // points at each end of the track
constexpr double kLabelGap = 2.0;     // points after the label
constexpr double kLabelReserve = 15.0; // points the label always leaves to the track
constexpr double kTrackWidth = 3.0;   // points
constexpr double kKnobDiameter = 12.0; // points
constexpr double kSameValue = 1e-7;
constexpr int kPolyphonySteps = 11;
constexpr int kShiftSteps = 4;
constexpr int kChoiceSteps = 3;
constexpr int32_t kInputMinimumTag = static_cast<int32_t>(ParameterId::InputMinimum);
constexpr int32_t kShiftTag = static_cast<int32_t>(ParameterId::ShiftOctave);
constexpr int32_t kPolyphonyTag = static_cast<int32_t>(ParameterId::MaximumPolyphony);
} // namespace

Dragger::Dragger(const CRect& size, IControlListener* listener, int32_t tag, const char* text,
                 std::function<void()> reset)
: CControl(size, listener, tag), label(text), labelWidth(measureTextWidth(text)), resetAction(std::move(reset))
{
    setWantsFocus(true);
}

Dragger::Dragger(const Dragger& other)
: CControl(other), label(other.label), labelWidth(other.labelWidth), resetAction(other.resetAction),
  dragging(other.dragging), dragStartValue(other.dragStartValue)
{
}

Dragger::~Dragger() = default;

// Counts the intervals, not the positions: 4 steps give the five values 0, 0.25, 0.5, 0.75 and 1.
// Tags not listed here get the default.
int32_t Dragger::stepCount() const
{
    switch (getTag()) {
    case kPolyphonyTag: return kPolyphonySteps;
    case kShiftTag: return kShiftSteps;
    default: return kChoiceSteps;
    }
}

// Width taken by the label and its gap, or 0 without a label. In a view 100 points wide a 60-point
// label takes 62, while a 120-point label is cut to 85 and takes 87.
double Dragger::labelSpace() const
{
    if (!label || !*label)
        return 0.0;
    const CRect& r = getViewSize();
    return std::min(std::max(r.getWidth() - kLabelReserve, 0.0), labelWidth) + kLabelGap;
}

double Dragger::trackStart() const { return getViewSize().left + labelSpace() + kTrackInset; }

// The track is kept at least one point long, so fractionAt cannot divide by zero in a narrow view.
double Dragger::trackEnd() const { return std::max(getViewSize().right - kTrackInset, trackStart() + 1.0); }

double Dragger::positionOf(double value) const { return trackStart() + (trackEnd() - trackStart()) * value; }

// The result lies outside 0..1 when x is off the track; setSteppedValue clamps it.
double Dragger::fractionAt(double x) const { return (x - trackStart()) / (trackEnd() - trackStart()); }

// With 4 steps a fraction of 0.6 becomes 2.4, rounds to 2 and gives 0.5. Callers open and close
// the edit around this call.
void Dragger::setSteppedValue(double fraction)
{
    const double steps = stepCount();
    const double stepped = std::round(std::clamp(fraction, 0.0, 1.0) * steps) / steps;
    // The control stores a float, so a step such as 1/11 does not compare equal to its double. The
    // tolerance keeps moves within one step from being reported as changes.
    if (std::fabs(stepped - getValueNormalized()) < kSameValue)
        return;
    setValueNormalized(static_cast<float>(stepped));
    valueChanged();
    invalid();
}

void Dragger::draw(CDrawContext* context)
{
    const CRect& r = getViewSize();
    context->setDrawMode(kAntiAliasing | kNonIntegralMode);
    auto font = editorFont(kControlFontSize);
    context->setFont(font);

    const double space = labelSpace();
    if (label && *label) {
        const CRect labelRect(r.left, r.top, r.left + space - kLabelGap, r.bottom);
        // Takes the gap off again, leaving the width the text itself may use. A label wider than
        // that is drawn in a smaller font: 60 points of room for a width of 80 gives three
        // quarters of the size.
        const double room = std::max(space - kLabelGap, 0.0);
        if (labelWidth > room && room > 0.0)
            context->setFont(editorFont(kControlFontSize * room / labelWidth));
        context->setFontColor(kWhiteColor);
        if (room > 0.0)
            context->drawString(label, labelRect, kLeftText, true);
    }

    const double x1 = trackStart();
    const double x2 = trackEnd();
    const double y = r.top + r.getHeight() / 2.0;
    const double v = getValueNormalized();
    const double vx = positionOf(v);
    context->setLineStyle(CLineStyle(CLineStyle::kLineCapRound));
    context->setLineWidth(kTrackWidth);
    context->setFrameColor(kPanelColor);
    context->drawLine(CPoint(x1, y), CPoint(x2, y));

    double a = x1;
    double b = vx;
    // For this tag the amber part lies between the knob and the right end instead of the left end
    // and the knob.
    if (getTag() == kInputMinimumTag) {
        a = vx;
        b = x2;
    } else if (getTag() == kShiftTag) {
        // The fill runs from the centre octave's side towards the knob's end of the track.
        if (v < 0.5) {
            a = vx;
            b = x2;
        } else if (v == 0.5) {
            // An empty span fails the test below, so the centre position shows the bare track. The
            // exact comparison works because 2/4 has an exact float value.
            b = a;
        }
    }
    if (b > a) {
        context->setFrameColor(kAmberColor);
        context->drawLine(CPoint(a, y), CPoint(b, y));
    }

    fillCircle(*context, CPoint(vx, y), kKnobDiameter / 2, kWhiteColor);
    setDirty(false);
}

CMouseEventResult Dragger::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    const int32_t pressed = mouseButtons(buttons);
    if (pressed == kLButton) {
        if (auto* frame = getFrame())
            frame->setFocusView(this);
        // Taken before the press can move the knob, since onMouseCancel goes back to this value.
        dragStartValue = getValueNormalized();
        dragging = true;
        // The edit must be open before the first change, which may come from this very press.
        beginEdit();
        // A press on the label starts the drag without moving the knob.
        if (where.x >= trackStart() - kTrackInset)
            setSteppedValue(fractionAt(where.x));
        return kMouseEventHandled;
    }
    if (pressed == kMButton) {
        if (resetAction)
            resetAction();
        // A reset is complete at the press, so no drag follows it.
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    return kMouseEventNotHandled;
}

CMouseEventResult Dragger::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!dragging || mouseButtons(buttons) != kLButton)
        return kMouseEventNotHandled;
    setSteppedValue(fractionAt(where.x));
    return kMouseEventHandled;
}

CMouseEventResult Dragger::onMouseUp(CPoint&, const CButtonState&)
{
    if (!dragging)
        return kMouseEventNotHandled;
    dragging = false;
    endEdit();
    return kMouseEventHandled;
}

// Puts back the value from before the press and reports it while the edit is still open. It
// bypasses the snapping, so a start value that was off the step grid returns unchanged.
CMouseEventResult Dragger::onMouseCancel()
{
    if (!dragging)
        return kMouseEventNotHandled;
    if (std::fabs(dragStartValue - getValueNormalized()) >= kSameValue) {
        setValueNormalized(static_cast<float>(dragStartValue));
        valueChanged();
        invalid();
    }
    dragging = false;
    endEdit();
    return kMouseEventHandled;
}

void Dragger::onKeyboardEvent(KeyboardEvent& event)
{
    // Keys with a modifier are left unconsumed for others to handle.
    if (event.type != EventType::KeyDown || !event.modifiers.empty())
        return;
    // An arrow key adds or subtracts one step and then snaps, so with 4 steps Right takes 0.5 to
    // 0.75, and an off-grid 0.6 also lands on 0.75. At either end the clamp leaves the value as it
    // is.
    const double step = 1.0 / stepCount();
    auto edit = [&](double fraction) {
        beginEdit();
        setSteppedValue(fraction);
        endEdit();
    };
    switch (event.virt) {
    case VirtualKey::Back:
        if (resetAction)
            resetAction();
        break;
    case VirtualKey::End: edit(1.0); break;
    case VirtualKey::Home: edit(0.0); break;
    case VirtualKey::Left: edit(getValueNormalized() - step); break;
    case VirtualKey::Right: edit(getValueNormalized() + step); break;
    default: return;
    }
    event.consumed = true;
}

void Dragger::looseFocus()
{
    // The redraw lets the view's look follow the focus change.
    CView::looseFocus();
    invalid();
}

void Dragger::takeFocus()
{
    CView::takeFocus();
    invalid();
}

} // namespace rvl::plugin
