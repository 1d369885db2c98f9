#pragma once
// One 30-degree wedge of the note ring: a note switch, or a percussion slot in percussion mode.

#include "editor/views/light_button.h"

#include <chrono>
#include <functional>

namespace rvl::plugin {

class NoteSegment : public LightButton {
public:
    // All twelve segments share one rect; position tells their wedges apart.
    NoteSegment(VSTGUI::IControlListener* listener, int32_t position, VSTGUI::UTF8StringPtr title,
                std::function<void()> resetAction, std::function<void()> backspaceAction,
                const VSTGUI::CRect& rect);
    ~NoteSegment() override;

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool hitTest(const VSTGUI::CPoint& where, const VSTGUI::Event& event = VSTGUI::noEvent()) override;
    void onKeyboardEvent(VSTGUI::KeyboardEvent& event) override;
    bool drawFocusOnTop() override;
    // Only the LED and title change on a redraw; the wedge itself is drawn by the surface below.
    void invalid() override;
    bool getFocusPath(VSTGUI::CGraphicsPath& outPath) override;

    int32_t getPosition() const { return position; }

    // The display state, written by the editor's refresh.
    int32_t recordedExamples = -1; // -1 while no recording runs
    bool percussionMode = false;
    bool slotLearned = false;
    bool slotSwitchedOff = false;
    bool recordingTarget = false;
    bool playHighlight = false;
    bool playBlinkPhase = false;
    bool showsPlay = false;
    std::chrono::steady_clock::time_point targetStart{};

    // What the LED shows for the state above and the current time.
    bool ledLit() const;
    bool ledAmber(std::chrono::steady_clock::time_point now) const;
    // Whether the LED as last drawn differs from what it would show now.
    bool ledOutdated(std::chrono::steady_clock::time_point now) const;
    // The box the LED and title are drawn in, in frame points.
    VSTGUI::CRect titleArea() const;

private:
    int32_t position;
    std::function<void()> backspaceAction;
    bool drawnLit = false;
    bool drawnAmber = false;
};

// Whether (x, y) lies in the wedge of the ring position, edges of the annulus included.
bool inSegmentWedge(int32_t position, double x, double y);

// The outline of a wedge grown by width points on every side.
void segmentFocusPath(int32_t position, VSTGUI::CGraphicsPath& path, double width);

} // namespace rvl::plugin
