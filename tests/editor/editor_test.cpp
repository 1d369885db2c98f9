// The editor against a real edit controller, built and drawn without a display.

#include "editor/editor.h"

#include "editor/views/control_tag.h"
#include "editor/views/dragger.h"
#include "editor/views/edge_knob.h"
#include "editor/views/light_button.h"
#include "editor/views/note_segment.h"
#include "editor/views/palette.h"
#include "editor/views/profile_label.h"
#include "editor/views/scale_button.h"
#include "editor/views/stack_toggle.h"
#include "engine/musical_tables.h"
#include "plugin/parameter_ids.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "support/editor_fixture.h"
#include "support/offscreen.h"
#include "platform/support/fake_opener.h"
#include "vstgui/lib/cvstguitimer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace rvl::plugin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Steinberg::kInvalidArgument;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using VSTGUI::CPoint;
using VSTGUI::CRect;

// Global because the editor takes a plain function pointer, which cannot carry state. SetUp clears
// it, so links do not leak from one test into the next.
std::vector<std::string> openedLinks;
// Stands in for the desktop opener; returning true reports the link as opened.
bool recordLink(const char* link)
{
    openedLinks.emplace_back(link);
    return true;
}

// A host window that answers resizeView as told and counts the requests.
class FakePlugFrame : public Steinberg::FObject, public Steinberg::IPlugFrame {
public:
    // Accepting calls onSize back from inside the request, so the editor is re-entered while
    // setContentScaleFactor is still running. Refusing leaves the view untouched.
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* rect) override
    {
        ++requests;
        last = *rect;
        if (answer == kResultOk)
            view->onSize(rect);
        return answer;
    }
    // Tests change this midway to let one resize through and refuse the next.
    Steinberg::tresult answer = kResultOk;
    int requests = 0;
    Steinberg::ViewRect last;

    OBJ_METHODS(FakePlugFrame, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IPlugFrame)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// Owns a controller rig and an editor on top of it. The editor starts without a frame, so a test
// can act before build. The rig is declared first and so destroyed last, which keeps the
// controller alive as long as the editor.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::startToolkit();
        openedLinks.clear();
        // owned adopts the reference that new created instead of adding one, so clearing the
        // pointer in TearDown releases the fixture's hold on the editor.
        editor = Steinberg::owned(new Editor(rig.controller, &recordLink));
    }
    void TearDown() override { editor = nullptr; }

    // A frame as open would build it, attached so that controls report their edits.
    void build()
    {
        // A failed assertion here returns from build, not from the calling test.
        editor->buildFrame();
        ASSERT_NE(editor->getFrame(), nullptr);
        editor->getFrame()->attached(editor->getFrame());
        editor->getFrame()->onActivate(true); // the window has the keyboard focus
        // Building already sends messages, such as a MIDI status query. Dropping them lets tests
        // compare complete lists of edits and messages.
        rig.clearRecords();
    }

    // A click on a toggle as the toolkit reports it: begin, the new value, end.
    void click(VSTGUI::CControl* control)
    {
        ASSERT_NE(control, nullptr);
        control->beginEdit();
        // Flips whatever the control shows now, so the result depends on the last refresh: a lit
        // toggle reports 0, an unlit one 1.
        control->setValueNormalized(control->getValueNormalized() > 0.5f ? 0.0f : 1.0f);
        control->valueChanged();
        control->endEdit();
    }
    // A press and release of a kick button.
    void press(VSTGUI::CControl* control)
    {
        ASSERT_NE(control, nullptr);
        // Reports two changes, 1 and then 0, within one edit. An action must react to the first
        // alone, or one press would step a table twice.
        control->beginEdit();
        control->setValueNormalized(1.0f);
        control->valueChanged();
        control->setValueNormalized(0.0f);
        control->valueChanged();
        control->endEdit();
    }
    // Delivers the timer message directly, so tests count ticks without waiting for real time.
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            editor->notify(nullptr, VSTGUI::CVSTGUITimer::kMsgTimer);
    }
    // Searches nested containers too, so it also finds the About page's buttons while that page is
    // up. The walk does not stop at a match: with duplicate tags the last one visited wins.
    // Returns null if there is none.
    VSTGUI::CControl* findControl(int32_t tag)
    {
        VSTGUI::CControl* found = nullptr;
        // A std::function rather than auto, because the lambda has to call itself by name.
        std::function<void(VSTGUI::CViewContainer*)> walk = [&](VSTGUI::CViewContainer* container) {
            container->forEachChild([&](VSTGUI::CView* view) {
                if (auto* control = dynamic_cast<VSTGUI::CControl*>(view); control && control->getTag() == tag)
                    found = control;
                if (auto* child = view->asViewContainer())
                    walk(child);
            });
        };
        walk(editor->getFrame());
        return found;
    }
    const std::vector<std::string>& edits() const { return rig.handler->edits; }
    double value(Steinberg::Vst::ParamID id) const { return rig.value(id); }

    test::ControllerRig rig;
    Steinberg::IPtr<Editor> editor;
};

// ---- lifecycle and scaling ---------------------------------------------------------------------

TEST_F(EditorTest, ControllerCreatesTheEditorOnlyForItsViewName)
{
    Steinberg::IPtr<Steinberg::IPlugView> view = Steinberg::owned(rig.controller->createView("editor"));
    ASSERT_NE(view, nullptr);
    EXPECT_NE(dynamic_cast<Editor*>(view.get()), nullptr);
    // An unknown view name gives null, not a default editor.
    EXPECT_EQ(rig.controller->createView("other"), nullptr);
    Steinberg::ViewRect size;
    EXPECT_EQ(view->getSize(&size), kResultOk);
    // The size is known before a frame exists, since hosts ask for it ahead of opening the view.
    EXPECT_EQ(size.getWidth(), 540);
    EXPECT_EQ(size.getHeight(), 328);
    EXPECT_EQ(view->isPlatformTypeSupported(Steinberg::kPlatformTypeX11EmbedWindowID), Steinberg::kResultTrue);
}

TEST_F(EditorTest, AnswersItsInterfaces)
{
    void* obj = nullptr;
    EXPECT_EQ(editor->queryInterface(Steinberg::IPlugViewContentScaleSupport::iid, &obj), kResultOk);
    // With several base classes, each interface can sit at its own address inside the object, so
    // the returned pointer must equal the matching cast and not merely point at the editor.
    EXPECT_EQ(obj, static_cast<Steinberg::IPlugViewContentScaleSupport*>(editor.get()));
    // A successful query adds a reference, which the caller has to give back.
    editor->release();
    EXPECT_EQ(editor->queryInterface(Steinberg::Vst::IParameterFinder::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<Steinberg::Vst::IParameterFinder*>(editor.get()));
    editor->release();
    EXPECT_EQ(editor->queryInterface(Steinberg::IPlugView::iid, &obj), kResultOk);
    editor->release();
    EXPECT_EQ(editor->queryInterface(Steinberg::IPlugView::iid, nullptr), kInvalidArgument);
}

TEST_F(EditorTest, ContentScalingResizesFrameAndViewAndAsksTheHostOnce)
{
    auto host = Steinberg::owned(new FakePlugFrame());
    static_cast<Steinberg::IPlugView*>(editor.get())->setFrame(host);
    build();
    struct Case {
        float factor;
        int32_t width, height;
    };
    // Sizes are 540 by 328 times the factor, for example 540 * 1.25 = 675 and 328 * 1.25 = 410.
    // The list starts away from 1 and ends on it, so each entry is a real change and the repeat
    // below is not.
    for (const Case& c : {Case{2.0f, 1080, 656}, Case{1.5f, 810, 492}, Case{1.25f, 675, 410}, Case{1.0f, 540, 328}}) {
        const int before = host->requests;
        EXPECT_EQ(editor->setContentScaleFactor(c.factor), kResultOk);
        // Still one request, although the host calls onSize back while the request is running.
        EXPECT_EQ(host->requests, before + 1);
        EXPECT_EQ(editor->getRect().getWidth(), c.width) << c.factor;
        EXPECT_EQ(editor->getRect().getHeight(), c.height) << c.factor;
        EXPECT_DOUBLE_EQ(editor->getFrame()->getZoom(), c.factor);
        EXPECT_EQ(editor->getFrame()->getWidth(), c.width);
        EXPECT_EQ(editor->getFrame()->getHeight(), c.height);
    }
    const int before = host->requests;
    EXPECT_EQ(editor->setContentScaleFactor(1.0f), kResultOk);
    // Repeating the current factor succeeds without bothering the host.
    EXPECT_EQ(host->requests, before);
    // The host object is a local and goes before TearDown releases the editor, so it is detached
    // first.
    static_cast<Steinberg::IPlugView*>(editor.get())->setFrame(nullptr);
}

TEST_F(EditorTest, RefusedRescaleRestoresEverything)
{
    auto host = Steinberg::owned(new FakePlugFrame());
    static_cast<Steinberg::IPlugView*>(editor.get())->setFrame(host);
    build();
    ASSERT_EQ(editor->setContentScaleFactor(1.5f), kResultOk);
    // The first rescale was accepted, so the refused one must fall back to 1.5 and not to the
    // initial 1. Scale, rect, zoom and frame width are checked because a partial rollback would
    // leave them disagreeing.
    host->answer = kResultFalse;
    EXPECT_EQ(editor->setContentScaleFactor(2.0f), kResultFalse);
    EXPECT_DOUBLE_EQ(editor->getContentScale(), 1.5);
    EXPECT_EQ(editor->getRect().getWidth(), 810);
    EXPECT_DOUBLE_EQ(editor->getFrame()->getZoom(), 1.5);
    EXPECT_EQ(editor->getFrame()->getWidth(), 810);
    static_cast<Steinberg::IPlugView*>(editor.get())->setFrame(nullptr);
}

TEST_F(EditorTest, InvalidScaleFactorsAreRefusedWithoutChange)
{
    // NaN needs its own case because ordinary range comparisons with it are false. 0.003 gives a
    // height of 328 * 0.003 = 0.98, under one pixel, and the last factor puts the width one
    // percent above the largest 32-bit integer.
    const float cases[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), 0.003f, 2147483647.0f / 540.0f * 1.01f};
    for (float f : cases) {
        EXPECT_EQ(editor->setContentScaleFactor(f), kInvalidArgument) << f;
        EXPECT_EQ(editor->getRect().getWidth(), 540);
    }
    // Without a host window a valid factor applies at once.
    EXPECT_EQ(editor->setContentScaleFactor(2.0f), kResultOk);
    EXPECT_EQ(editor->getRect().getWidth(), 1080);
}

TEST_F(EditorTest, OnlyTheScaledSizeIsAccepted)
{
    // The empty rect is 328 high but 0 wide. It counts as an invalid argument, whereas a
    // well-formed rect of another size is merely refused.
    Steinberg::ViewRect exact(0, 0, 540, 328), wider(0, 0, 541, 328), empty(10, 10, 10, 338);
    EXPECT_EQ(editor->onSize(&exact), kResultOk);
    EXPECT_EQ(editor->onSize(&wider), kResultFalse);
    EXPECT_EQ(editor->onSize(&empty), kInvalidArgument);
    EXPECT_EQ(editor->onSize(nullptr), kInvalidArgument);
}

TEST_F(EditorTest, AFrameBuiltAfterARescaleComesUpAtTheScale)
{
    // No frame exists yet, so the factor has to be stored and applied when the frame is built.
    ASSERT_EQ(editor->setContentScaleFactor(2.0f), kResultOk);
    build();
    EXPECT_DOUBLE_EQ(editor->getFrame()->getZoom(), 2.0);
    EXPECT_EQ(editor->getFrame()->getWidth(), 1080);
}

TEST_F(EditorTest, OpenWithoutAHostRunLoopIsRefused)
{
    EXPECT_FALSE(editor->open(nullptr, VSTGUI::PlatformType::kX11EmbedWindowID));
    // No host frame was set, so there is no run loop to use; the refusal must not leave a
    // half-built frame behind.
    EXPECT_EQ(editor->getFrame(), nullptr);
}

TEST_F(EditorTest, EveryTenthTickQueriesTheMidiStatus)
{
    rig.clearRecords();
    // Calls buildFrame rather than build, which would clear the very query being counted.
    editor->buildFrame();
    EXPECT_EQ(rig.countMessages(MessageId::MidiQuery), 1); // while building
    tick(9);
    EXPECT_EQ(rig.countMessages(MessageId::MidiQuery), 1);
    tick(1);
    EXPECT_EQ(rig.countMessages(MessageId::MidiQuery), 2);
    tick(10);
    EXPECT_EQ(rig.countMessages(MessageId::MidiQuery), 3);
    tick(3);
    // The count survives a reopen.
    editor->close();
    editor->buildFrame();
    tick(7);
    // The rebuild sends query 4, and the 3 ticks before closing plus these 7 make the tenth tick
    // that sends query 5.
    EXPECT_EQ(rig.countMessages(MessageId::MidiQuery), 5);
}

TEST_F(EditorTest, ClosingInPlayModeEndsTheAuditionOnce)
{
    build();
    rig.set(ParameterId::Percussion, 1.0);
    // The learned sounds are a 12-bit mask scaled by 4095, so 4 is bit 2, the slot at position 2.
    // The qualified call runs the base class method directly and bypasses an override in the
    // controller.
    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::LearnedPercussionSounds, 4.0 / 4095);
    // The refresh gives position 0 its PLAY tag; without it the click would go to the switch of
    // note C.
    editor->refreshControls();
    click(editor->segment(0));
    ASSERT_TRUE(editor->isPlayMode());
    // Entering PLAY mode sends -3 and leaving it sends -1; neither depends on which slot is
    // learned, as a later test with another slot shows.
    EXPECT_EQ(rig.lastInt(MessageId::PercussionPlay, MessageAttribute::Slot), -3);
    rig.clearRecords();
    editor->close();
    EXPECT_EQ(rig.countMessages(MessageId::PercussionPlay), 1);
    EXPECT_EQ(rig.lastInt(MessageId::PercussionPlay, MessageAttribute::Slot), -1);
    EXPECT_FALSE(editor->isPlayMode());
    EXPECT_EQ(editor->segment(0), nullptr);
    // Closing twice must not send a second end message.
    editor->close();
    EXPECT_EQ(rig.countMessages(MessageId::PercussionPlay), 1);
}

// ---- layout ------------------------------------------------------------------------------------

TEST_F(EditorTest, FrameHoldsItsViewsInDrawingOrder)
{
    build();
    std::vector<int32_t> frameChildren;
    editor->getFrame()->forEachChild([&](VSTGUI::CView* view) {
        auto* control = dynamic_cast<VSTGUI::CControl*>(view);
        // Records a control by its tag, another container as -2 and a plain view as -1. Children
        // are drawn in this order, so a changed position changes what covers what.
        frameChildren.push_back(control ? control->getTag() : view->asViewContainer() ? -2 : -1);
    });
    // Scanlines, the two containers, the scale and chord rows, the wordmark.
    EXPECT_THAT(frameChildren, ElementsAre(-1, -2, -2, 1200, 1201, 1202, 1203, 20, 1205, -1));
}

TEST_F(EditorTest, GridControlsSitInTheirCells)
{
    build();
    struct Case {
        int32_t tag;
        CRect rect;
    };
    // Unscaled frame coordinates; each of these cells is 72 by 24.
    const Case fixed[] = {
        {ParameterId::InputMinimum, CRect(356, 112, 428, 136)},  {ParameterId::InputMaximum, CRect(356, 136, 428, 160)},
        {ParameterId::ShiftOctave, CRect(356, 160, 428, 184)},   {ParameterId::Stability, CRect(448, 112, 520, 136)},
        {ParameterId::MaximumPolyphony, CRect(356, 44, 428, 68)}, {ControlTag::ProfileGeneral, CRect(264, 20, 336, 44)},
        {ParameterId::Percussion, CRect(264, 68, 336, 92)},
    };
    for (const Case& c : fixed) {
        VSTGUI::CControl* control = findControl(c.tag);
        ASSERT_NE(control, nullptr) << c.tag;
        EXPECT_EQ(control->getViewSize(), c.rect) << c.tag;
    }
    // Knobs: the requested rect as mouseable area, grown by 5 as view.
    EXPECT_EQ(findControl(ParameterId::MinimumDuration)->getMouseableArea(), CRect(260, 200, 340, 280));
    EXPECT_EQ(findControl(ParameterId::Hold)->getMouseableArea(), CRect(352, 200, 432, 280));
    EXPECT_EQ(editor->getThresholdKnob()->getMouseableArea(), CRect(260, 108, 340, 188));
    EXPECT_EQ(editor->getMoreButton()->getViewSize(), CRect(439, 195, 529, 285));

    struct Pair {
        int32_t upper, lower;
        double centre, upperTop, lowerTop;
    };
    // The widths of these pairs are not fixed here: the two partners must agree, stay within the
    // 72-point cell and be wider than 12. The centre is the middle of the column, for example (356
    // + 428) / 2 = 392.
    for (const Pair& p : {Pair{ParameterId::Polyphony, ParameterId::HighQualityPolyphony, 392, 20, 68},
                          Pair{ControlTag::MidiToggle, ParameterId::PercussionSingleChannel, 484, 20, 44},
                          Pair{ParameterId::Velocity, ParameterId::Retrigger, 484, 136, 160}}) {
        const CRect a = findControl(p.upper)->getViewSize();
        const CRect b = findControl(p.lower)->getViewSize();
        EXPECT_DOUBLE_EQ(a.getWidth(), b.getWidth()) << p.upper;
        EXPECT_LE(a.getWidth(), 72.0);
        EXPECT_GT(a.getWidth(), 12.0);
        EXPECT_DOUBLE_EQ(a.getCenter().x, p.centre);
        EXPECT_DOUBLE_EQ(a.top, p.upperTop);
        EXPECT_DOUBLE_EQ(b.top, p.lowerTop);
        EXPECT_DOUBLE_EQ(a.getHeight(), 24.0);
    }
    // The grid array follows the table, not the creation order.
    EXPECT_EQ(editor->gridControl(0)->getTag(), int32_t(ParameterId::InputMinimum));
    EXPECT_EQ(editor->gridControl(12), editor->getMidiToggle());
}

TEST_F(EditorTest, TheGapBetweenThePanelsReachesNoControl)
{
    build();
    auto* frame = editor->getFrame();
    // deep descends into containers and mouseEnabled skips views that take no mouse input, so the
    // search finds what a click would reach.
    const auto options = VSTGUI::GetViewOptions().deep().mouseEnabled();
    // The threshold knob's view begins at x = 255 but its mouseable area at 260. This point is
    // inside the view and must still miss the knob.
    EXPECT_EQ(dynamic_cast<VSTGUI::CControl*>(frame->getViewAt(CPoint(258, 150), options)), nullptr);
    EXPECT_EQ(frame->getViewAt(CPoint(132, 164), options), nullptr); // the ring's hole
    auto* top = dynamic_cast<NoteSegment*>(frame->getViewAt(CPoint(132, 70), options));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->getPosition(), 0);
}

TEST_F(EditorTest, ReopenedEditorShowsTheSelectedScaleAtOnce)
{
    build();
    // The selected scale lives in the editor, not in the frame, so it outlasts close. The new
    // frame must show it without an explicit refresh.
    editor->stepScale(5);
    editor->close();
    editor->buildFrame();
    EXPECT_EQ(std::string(editor->getScaleNameButton()->getTitle()), ScaleTable[5].name);
}

TEST_F(EditorTest, ParameterFinderMapsControlsUnderTheMouse)
{
    build();
    Steinberg::Vst::ParamID id = 0;
    EXPECT_EQ(editor->findParameter(132, 70, id), kResultOk); // C segment
    EXPECT_EQ(id, ParameterId::EnableC);
    // The ring is centred on (132, 164) and positions are 30 degrees apart, clockwise from the
    // top, so a point 60 to the right is position 3.
    EXPECT_EQ(editor->findParameter(132 + 60, 164, id), kResultOk); // position 3
    EXPECT_EQ(id, ParameterId::EnableC + 3);
    // The MIDI toggle and the profile labels carry control tags instead of parameter ids, so the
    // finder has to translate them for the host.
    EXPECT_EQ(editor->findParameter(484, 32, id), kResultOk); // MIDI
    EXPECT_EQ(id, ParameterId::MidiDeviceOut);
    EXPECT_EQ(editor->findParameter(290, 32, id), kResultOk); // GENERAL
    EXPECT_EQ(id, ParameterId::InputProfile);
    EXPECT_EQ(editor->findParameter(300, 56, id), kResultOk); // PLUCKED
    EXPECT_EQ(id, ParameterId::InputProfile);
    // After a failed lookup the test checks the result code alone; id may still hold the value
    // from an earlier call.
    EXPECT_EQ(editor->findParameter(484, 240, id), kResultFalse); // MORE
    EXPECT_EQ(editor->findParameter(100, 26, id), kResultFalse);  // scale name
    rig.set(ParameterId::Percussion, 1.0);
    editor->refreshControls();
    // The same two points change meaning in percussion mode: PLAY belongs to no parameter, and
    // position 3 becomes slot switch 120 + 3.
    EXPECT_EQ(editor->findParameter(132, 70, id), kResultFalse); // PLAY
    EXPECT_EQ(editor->findParameter(132 + 60, 164, id), kResultOk);
    EXPECT_EQ(id, 123u);
}

TEST_F(EditorTest, RendersTheWholeFrameAtBothScales)
{
    build();
    // C and C# are set explicitly so the LED check does not depend on the parameter defaults.
    rig.set(ParameterId::EnableC, 1.0);
    rig.set(ParameterId::EnableC + 1, 0.0);
    editor->refreshControls();
    for (double scale : {1.0, 2.0}) {
        auto image = test::render(CRect(0, 0, 540, 328), scale,
                                  [&](VSTGUI::CDrawContext& context) {
                                      editor->getFrame()->drawRect(&context, CRect(0, 0, 540, 328));
                                  },
                                  scale == 1.0 ? "editor_frame_scale1" : "editor_frame_scale2");
        // The renderer does the scaling here while the frame keeps zoom 1, so the same point
        // coordinates serve both images.
        ASSERT_EQ(image.width, static_cast<uint32_t>(540 * scale));
        ASSERT_EQ(image.height, static_cast<uint32_t>(328 * scale));
        // The panel between the rings and the grid, under a light scanline row.
        EXPECT_TRUE(test::near(image.atPoint(256.5, 0.2), test::pixelOf(kPanelColor), 12));
        // The LED of C (enabled) is green, the one of C# (disabled) is not.
        bool greenC = false, greenCSharp = false;
        // Searches a strip of 30 points to either side at radius 86 instead of one pixel, so the
        // check does not depend on where exactly the LED sits within the segment.
        for (double dx = -30; dx <= 30; dx += 0.5) {
            const auto& c = image.atPoint(132 + dx, 164 - 86);
            greenC |= test::near(c, test::pixelOf(kLedGreenColor), 8);
            // Position 1 is 30 degrees clockwise from the top: 30 - 90 = -60 degrees, which puts
            // the middle of the strip at about (175, 89.5).
            const double a = 1 * M_PI / 6 - M_PI / 2;
            const auto& d = image.atPoint(132 + 86 * std::cos(a) + dx, 164 + 86 * std::sin(a));
            greenCSharp |= test::near(d, test::pixelOf(kLedGreenColor), 8);
        }
        EXPECT_TRUE(greenC);
        EXPECT_FALSE(greenCSharp);
    }
}

// ---- refresh -----------------------------------------------------------------------------------

TEST_F(EditorTest, PercussionModeTurnsTheRingIntoSlots)
{
    build();
    rig.set(ParameterId::Percussion, 1.0);
    editor->refreshControls();
    // The pointer stays in use after the mode changes back, because the segments are retitled and
    // retagged, not replaced.
    NoteSegment* play = editor->segment(0);
    EXPECT_EQ(std::string(play->getTitle()), "PLAY");
    EXPECT_EQ(play->getTag(), int32_t(ControlTag::PercussionPlay));
    EXPECT_FLOAT_EQ(play->getValueNormalized(), 0.0f);
    // Titles count from 1 and tags from 120 by position, so position 3 reads "4" and has tag 123.
    // Nothing has been learned yet, so the slots stay unlit.
    for (int i = 1; i < 12; ++i) {
        EXPECT_EQ(std::string(editor->segment(i)->getTitle()), std::to_string(i + 1));
        EXPECT_EQ(editor->segment(i)->getTag(), 120 + i);
        EXPECT_FLOAT_EQ(editor->segment(i)->getValueNormalized(), 0.0f);
    }
    rig.set(ParameterId::Percussion, 0.0);
    editor->refreshControls();
    EXPECT_EQ(std::string(play->getTitle()), "C");
    EXPECT_EQ(editor->segment(11)->getTag(), int32_t(ParameterId::EnableB));
}

TEST_F(EditorTest, RecordingShowsProgressAndBlinksTheThreshold)
{
    build();
    rig.set(ParameterId::Percussion, 1.0);
    // Sets values that normally come from the processor, through the base class method and past
    // the controller's own override.
    auto setOutput = [&](Steinberg::Vst::ParamID id, double v) {
        rig.controller->EditControllerEx1::setParamNormalized(id, v);
    };
    setOutput(ParameterId::RecordingPercussionSound, 4.0 / 12);
    setOutput(ParameterId::RecordedPercussionExamples, 5.0 / 12);
    setOutput(ParameterId::PercussionWaitingForQuiet, 1.0);
    editor->refreshControls();
    EXPECT_EQ(std::string(editor->segment(0)->getTitle()), "1");
    // While recording, the ring shows progress through the 12 examples and not the slots. With 5
    // recorded, the target is position 5, the next one to fill, although the recorded sound value
    // is 4.
    NoteSegment* target = editor->segment(5);
    EXPECT_TRUE(target->recordingTarget);
    EXPECT_FALSE(editor->segment(4)->recordingTarget);
    // The count is given to other segments as well, so each can tell whether its own example is
    // already done.
    EXPECT_EQ(editor->segment(7)->recordedExamples, 5);
    const auto start = target->targetStart;
    editor->refreshControls();
    EXPECT_EQ(target->targetStart, start); // set once, when it became the target
    EXPECT_TRUE(editor->getThresholdKnob()->isBlinking());
    setOutput(ParameterId::PercussionWaitingForQuiet, 0.0);
    editor->refreshControls();
    EXPECT_FALSE(editor->getThresholdKnob()->isBlinking());
}

TEST_F(EditorTest, ScaleNameIsAmberOnlyWhileTheNotesHoldThatScale)
{
    build();
    const uint32_t major = ScaleTable[0].mask;
    // Bit i of a scale mask stands for the note i semitones above C, in the order of the twelve
    // note switches.
    for (int i = 0; i < 12; ++i)
        rig.set(ParameterId::EnableC + i, (major >> i) & 1 ? 1.0 : 0.0);
    editor->refreshControls();
    EXPECT_EQ(editor->getScaleNameButton()->getTextColor(), kAmberColor);
    // Adding one note outside the scale is enough to lose the amber: the notes must match the mask
    // exactly, not merely contain it. This relies on bit 1 being clear in the first mask.
    rig.set(ParameterId::EnableC + 1, 1.0);
    editor->refreshControls();
    EXPECT_EQ(editor->getScaleNameButton()->getTextColor(), kWhiteColor);
}

TEST_F(EditorTest, ChordNameIsActiveOnlyWithPolyphonyOffAndSomeNote)
{
    build();
    // The chord parameter is the table index divided by 65, so the indices run from 0 to 65 and
    // this selects entry 3.
    rig.set(ParameterId::Chord, 3.0 / 65);
    // Going past the controller's override allows chord and polyphony to be on together, a state
    // that clicking the chord name would not leave, since the click switches polyphony off.
    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::ChordEnabled, 1.0);
    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::Polyphony, 1.0);
    editor->refreshControls();
    ScaleButton* chord = editor->getChordNameButton();
    EXPECT_EQ(std::string(chord->getTitle()), ChordTable[3].name);
    // The name stays visible but turns white, and the button's value is 0 even though ChordEnabled
    // is 1.
    EXPECT_EQ(chord->getTextColor(), kWhiteColor);
    EXPECT_FLOAT_EQ(chord->getValueNormalized(), 0.0f);
    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::Polyphony, 0.0);
    editor->refreshControls();
    EXPECT_EQ(chord->getTextColor(), kAmberColor);
    EXPECT_FLOAT_EQ(chord->getValueNormalized(), 1.0f);
    // With no notes enabled a chord has nothing to build on, so the name loses its amber although
    // polyphony is still off.
    for (int i = 0; i < 12; ++i)
        rig.set(ParameterId::EnableC + i, 0.0);
    editor->refreshControls();
    EXPECT_EQ(chord->getTextColor(), kWhiteColor);
}

TEST_F(EditorTest, MidiToggleShowsOnlyAnActiveDevice)
{
    build();
    using midi::MidiOutStatus;
    // Busy and Error leave the toggle as dark as Off, so a lit toggle means that the device is
    // really in use.
    for (auto [status, lit] : {std::pair{MidiOutStatus::Active, 1.0f}, std::pair{MidiOutStatus::Busy, 0.0f},
                               std::pair{MidiOutStatus::Error, 0.0f}, std::pair{MidiOutStatus::Off, 0.0f}}) {
        rig.deliverStatus(status);
        editor->refreshControls();
        EXPECT_FLOAT_EQ(editor->getMidiToggle()->getValueNormalized(), lit) << int(status);
    }
}

TEST_F(EditorTest, ControlsFollowTheParametersUnlessBeingEdited)
{
    build();
    rig.set(ParameterId::Hold, 0.4);
    rig.set(ParameterId::InputThreshold, 0.25);
    rig.set(ParameterId::ShiftOctave, 0.75);
    rig.set(ParameterId::InputProfile, 1.0);
    editor->refreshControls();
    VSTGUI::CControl* hold = findControl(ParameterId::Hold);
    EXPECT_FLOAT_EQ(hold->getValueNormalized(), 0.4f);
    EXPECT_FLOAT_EQ(editor->getThresholdKnob()->getValueNormalized(), 0.25f);
    EXPECT_FLOAT_EQ(findControl(ParameterId::ShiftOctave)->getValueNormalized(), 0.75f);
    EXPECT_FLOAT_EQ(editor->profileLabel(0)->getValueNormalized(), 0.0f);
    EXPECT_FLOAT_EQ(editor->profileLabel(1)->getValueNormalized(), 1.0f);

    // An open edit shields the control from refreshes; otherwise a value arriving from the
    // controller would pull the knob away during a drag. The first refresh after endEdit brings
    // the missed 0.8.
    hold->beginEdit();
    rig.set(ParameterId::Hold, 0.8);
    editor->refreshControls();
    EXPECT_FLOAT_EQ(hold->getValueNormalized(), 0.4f);
    hold->endEdit();
    editor->refreshControls();
    EXPECT_FLOAT_EQ(hold->getValueNormalized(), 0.8f);

    rig.set(ParameterId::Percussion, 1.0);
    editor->refreshControls();
    EXPECT_FALSE(findControl(ParameterId::Polyphony)->getMouseEnabled());
    // The percussion label wins over the profile: InputProfile is still 1, yet label 1 goes dark.
    EXPECT_FLOAT_EQ(editor->profileLabel(2)->getValueNormalized(), 1.0f);
    EXPECT_FLOAT_EQ(editor->profileLabel(1)->getValueNormalized(), 0.0f);
}

TEST_F(EditorTest, SwitchingPercussionOffEndsPlayMode)
{
    build();
    rig.set(ParameterId::Percussion, 1.0);
    // 6 is binary 110, so the slots at positions 1 and 2 are learned and the one at 3 is not, as
    // the highlights below show.
    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::LearnedPercussionSounds, 6.0 / 4095);
    editor->refreshControls();
    click(editor->segment(0));
    ASSERT_TRUE(editor->isPlayMode());
    EXPECT_TRUE(editor->segment(1)->playHighlight);
    EXPECT_FALSE(editor->segment(3)->playHighlight);
    rig.clearRecords();
    rig.set(ParameterId::Percussion, 0.0);
    editor->refreshControls();
    // Refreshes repeat with the timer, so the second one checks that the end message goes out when
    // the mode changes and not on each pass.
    editor->refreshControls();
    EXPECT_FALSE(editor->isPlayMode());
    EXPECT_EQ(rig.countMessages(MessageId::PercussionPlay), 1);
    EXPECT_EQ(rig.lastInt(MessageId::PercussionPlay, MessageAttribute::Slot), -1);
}

// ---- actions -----------------------------------------------------------------------------------

TEST_F(EditorTest, ClickingANoteSegmentEditsItsSwitch)
{
    build();
    // Reads the current state instead of assuming a default, and derives the expected edit from
    // it.
    const bool wasOn = value(ParameterId::EnableC + 2) > 0.5;
    click(editor->segment(2));
    const std::string perform = std::string("p102=") + (wasOn ? "0.000" : "1.000");
    // The handler logs b for begin, p for perform with the value to three decimals, and e for end,
    // each with the parameter id. Position 2 is id 102.
    EXPECT_THAT(edits(), ElementsAre("b102", perform, "e102"));
    EXPECT_EQ(value(ParameterId::EnableC + 2) > 0.5, !wasOn);
}

TEST_F(EditorTest, ProfileLabelsLeavePercussionFirst)
{
    build();
    rig.set(ParameterId::InputProfile, 0.0);
    editor->refreshControls();
    click(editor->profileLabel(0)); // GENERAL again: nothing
    // The begin and end come from the click itself; with no p between them the host receives no
    // value change.
    EXPECT_THAT(edits(), ElementsAre("b1", "e1"));
    // The click had flipped the label to 0, so the editor has to light it again for the profile
    // still in force.
    EXPECT_FLOAT_EQ(editor->profileLabel(0)->getValueNormalized(), 1.0f);

    rig.set(ParameterId::Percussion, 1.0);
    editor->refreshControls();
    rig.clearRecords();
    click(editor->profileLabel(0));
    // Percussion is parameter 21. Its edit is complete before the profile is set, but sits inside
    // the label's own b1 and e1, so the host sees nested edits.
    EXPECT_THAT(edits(), ElementsAre("b1", "b21", "p21=0.000", "e21", "p1=0.000", "e1"));
    EXPECT_DOUBLE_EQ(value(ParameterId::Percussion), 0.0);
    EXPECT_FLOAT_EQ(editor->profileLabel(0)->getValueNormalized(), 1.0f);

    rig.set(ParameterId::Percussion, 1.0);
    editor->refreshControls();
    rig.clearRecords();
    click(editor->profileLabel(2)); // PERC cannot be clicked off
    // The click only opens and closes the edit: no value goes out and the label is lit again.
    // Percussion mode is left by choosing another profile.
    EXPECT_THAT(edits(), ElementsAre("b21", "e21"));
    EXPECT_FLOAT_EQ(editor->profileLabel(2)->getValueNormalized(), 1.0f);
}

TEST_F(EditorTest, InterlockAdjustmentsReachTheHostAsTheirOwnEdits)
{
    build();
    rig.set(ParameterId::InputMinimum, 0.0);
    rig.set(ParameterId::InputMaximum, 1.0 / 3);
    editor->refreshControls();
    rig.clearRecords();
    auto* low = findControl(ParameterId::InputMinimum);
    low->beginEdit();
    low->setValueNormalized(1.0f);
    low->valueChanged();
    low->endEdit();
    // Raising the minimum above the maximum takes the maximum along. That change has its own begin
    // and end, nested in the minimum's edit, so a host can record both.
    EXPECT_THAT(edits(), ElementsAre("b8", "p8=1.000", "b9", "p9=1.000", "e9", "e8"));

    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::Polyphony, 1.0);
    editor->refreshControls();
    rig.clearRecords();
    click(editor->getChordNameButton());
    // Polyphony goes off before the chord comes on, so the host does not see both on in between.
    EXPECT_THAT(edits(), ElementsAre("b20", "b23", "p23=0.000", "e23", "p20=1.000", "e20"));
    EXPECT_DOUBLE_EQ(value(ParameterId::ChordEnabled), 1.0);
}

TEST_F(EditorTest, SteppedControlsAreQuantisedBeforeTheEdit)
{
    build();
    struct Case {
        int32_t tag;
        float in;
        const char* perform;
    };
    // Values snap to the parameter's steps: 0.52 * 11 = 5.72 rounds to 6/11 = 0.545, 0.5 * 3 = 1.5
    // rounds to 2/3 = 0.667, and an on/off switch at 0.5 becomes 1.
    for (const Case& c : {Case{ParameterId::MaximumPolyphony, 0.52f, "p6=0.545"}, Case{ParameterId::Stability, 0.5f, "p4=0.667"},
                          Case{ParameterId::HighQualityPolyphony, 0.5f, "p7=1.000"}}) {
        rig.clearRecords();
        auto* control = findControl(c.tag);
        control->beginEdit();
        control->setValueNormalized(c.in);
        // Hands the control straight to the editor, with a raw value that a click on a stepped
        // control need not produce.
        editor->valueChanged(control);
        control->endEdit();
        EXPECT_THAT(edits(), ElementsAre("b" + std::to_string(c.tag), c.perform, "e" + std::to_string(c.tag)));
    }
}

TEST_F(EditorTest, MidiToggleAsksForTheOppositeOfTheDevice)
{
    build();
    rig.deliverStatus(midi::MidiOutStatus::Active);
    editor->refreshControls();
    click(editor->getMidiToggle());
    // The device is active, so the request is to switch it off. The edit below still performs
    // 1.000, so the wanted state is in the message and not in the edit.
    EXPECT_EQ(rig.lastInt(MessageId::MidiSet, MessageAttribute::Enabled), 0);
    EXPECT_THAT(edits(), ElementsAre("b24", "p24=1.000", "e24"));
    // The switch follows the status, not the click.
    editor->refreshControls();
    EXPECT_FLOAT_EQ(editor->getMidiToggle()->getValueNormalized(), 1.0f);

    rig.deliverStatus(midi::MidiOutStatus::Busy);
    editor->refreshControls();
    click(editor->getMidiToggle());
    // Busy is shown as off, so the same click now asks for on.
    EXPECT_EQ(rig.lastInt(MessageId::MidiSet, MessageAttribute::Enabled), 1);

    // A command that cannot be sent shows the toggle off.
    rig.deliverStatus(midi::MidiOutStatus::Active);
    // The peer now refuses messages. The controller then puts its status on Error, and the toggle
    // goes dark although the last delivered status was Active.
    rig.peer->answer = kResultFalse;
    click(editor->getMidiToggle());
    editor->refreshControls();
    EXPECT_EQ(rig.controller->midiStatus, midi::MidiOutStatus::Error);
    EXPECT_FLOAT_EQ(editor->getMidiToggle()->getValueNormalized(), 0.0f);
}

TEST_F(EditorTest, PlayNeedsALearnedSlotAndNoRecording)
{
    build();
    rig.set(ParameterId::Percussion, 1.0);
    editor->refreshControls();
    click(editor->segment(0));
    EXPECT_FALSE(editor->isPlayMode());
    // A refused click must not leave PLAY lit.
    EXPECT_FLOAT_EQ(editor->segment(0)->getValueNormalized(), 0.0f);

    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::LearnedPercussionSounds, 8.0 / 4095); // slot 3
    // Any value above 0 means that a recording is running, here with a slot already learned, so
    // the recording alone must block PLAY.
    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::RecordingPercussionSound, 2.0 / 12);
    editor->refreshControls();
    rig.clearRecords();
    // While recording, position 0 carries the PLAY tag no more; drive the tag's action directly.
    editor->segment(0)->setTag(ControlTag::PercussionPlay);
    editor->valueChanged(editor->segment(0));
    EXPECT_FALSE(editor->isPlayMode());
    EXPECT_EQ(rig.countMessages(MessageId::PercussionPlay), 0);

    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::RecordingPercussionSound, 0.0);
    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::DetectedPercussionSound, 0.5);
    // Needed after the recording ends, so that position 0 becomes PLAY again before the click.
    editor->refreshControls();
    click(editor->segment(0));
    EXPECT_TRUE(editor->isPlayMode());
    // Entering PLAY mode clears the last detected sound, so an old detection does not stay marked
    // on the ring.
    EXPECT_DOUBLE_EQ(value(ParameterId::DetectedPercussionSound), 0.0);
    EXPECT_EQ(rig.lastInt(MessageId::PercussionPlay, MessageAttribute::Slot), -3);

    // In PLAY mode a learned slot auditions, an unlearned one does nothing.
    rig.clearRecords();
    click(editor->segment(3));
    // An audition sends the position of the slot itself, unlike the negative values for entering
    // and leaving the mode.
    EXPECT_EQ(rig.lastInt(MessageId::PercussionPlay, MessageAttribute::Slot), 3);
    rig.clearRecords();
    click(editor->segment(4));
    editor->refreshControls();
    // An unlearned slot would start a recording outside PLAY mode; here it must send nothing at
    // all.
    EXPECT_TRUE(rig.peer->messages.empty());
    EXPECT_FLOAT_EQ(editor->segment(4)->getValueNormalized(), 0.0f);

    click(editor->segment(0));
    EXPECT_FALSE(editor->isPlayMode());
    EXPECT_EQ(rig.lastInt(MessageId::PercussionPlay, MessageAttribute::Slot), -1);
}

TEST_F(EditorTest, SlotClicksRecordOrToggle)
{
    build();
    rig.set(ParameterId::Percussion, 1.0);
    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::LearnedPercussionSounds, 8.0 / 4095); // slot 3
    // Parameter 123 is the switch of the slot at position 3. It starts on, so the toggle below has
    // something to turn off.
    rig.set(123, 1.0);
    editor->refreshControls();
    rig.clearRecords();
    click(editor->segment(5)); // unlearned: records slot 5
    // A record command is the position plus one, because 0 is taken for cancelling. The recording
    // parameter gets the same 6, over 12, at once and without waiting for the processor.
    EXPECT_EQ(rig.lastInt(MessageId::Percussion, MessageAttribute::Command), 6);
    EXPECT_DOUBLE_EQ(value(ParameterId::RecordingPercussionSound), 6.0 / 12);
    EXPECT_DOUBLE_EQ(value(ParameterId::RecordedPercussionExamples), 0.0);
    // With no examples recorded yet the target is position 0, not the slot that was clicked.
    EXPECT_TRUE(editor->segment(5)->recordingTarget == false);
    EXPECT_EQ(editor->segment(5)->recordedExamples, 0);

    // Ends the recording, so the ring shows slots again and the next click is treated as a slot
    // click.
    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::RecordingPercussionSound, 0.0);
    editor->refreshControls();
    rig.clearRecords();
    click(editor->segment(3)); // learned: toggles its switch
    EXPECT_THAT(edits(), ElementsAre("b123", "p123=0.000", "e123"));
    EXPECT_DOUBLE_EQ(value(123), 0.0);
    // The segment shows the switched-off state straight after the click, with no refresh in
    // between.
    EXPECT_TRUE(editor->segment(3)->slotSwitchedOff);
}

TEST_F(EditorTest, ChordArrowsWrapAroundTheTable)
{
    build();
    rig.set(ParameterId::Chord, 0.0);
    press(findControl(ControlTag::PreviousChord));
    // Stepping back from entry 0 lands on the last one, 65 / 65 = 1.
    EXPECT_DOUBLE_EQ(value(ParameterId::Chord), 1.0);
    // One edit for the press, although press reports a change to 1 and another to 0.
    EXPECT_THAT(edits(), ElementsAre("b19", "p19=1.000", "e19"));
    press(findControl(ControlTag::NextChord));
    EXPECT_DOUBLE_EQ(value(ParameterId::Chord), 0.0);
    press(findControl(ControlTag::NextChord));
    EXPECT_NEAR(value(ParameterId::Chord), 1.0 / 65, 1e-12);
    EXPECT_EQ(std::string(editor->getChordNameButton()->getTitle()), ChordTable[1].name);
}

TEST_F(EditorTest, ScaleArrowsSelectAndTheNameApplies)
{
    build();
    press(findControl(ControlTag::PreviousScale));
    // Stepping back from 0 gives 21, so the scale indices run from 0 to 21; the two steps forward
    // pass 0 and stop at 1.
    EXPECT_EQ(editor->getScaleIndex(), 21);
    press(findControl(ControlTag::NextScale));
    press(findControl(ControlTag::NextScale));
    EXPECT_EQ(editor->getScaleIndex(), 1);
    EXPECT_EQ(std::string(editor->getScaleNameButton()->getTitle()), ScaleTable[1].name);
    // The arrows change the selection alone; the notes stay as they are until the name is pressed.
    EXPECT_TRUE(edits().empty());
    press(editor->getScaleNameButton());
    // Twelve notes with a begin, a perform and an end each make 36 entries, so notes that already
    // had the right value are edited too.
    EXPECT_EQ(edits().size(), 12u * 3);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(value(ParameterId::EnableC + i) > 0.5, ((ScaleTable[1].mask >> i) & 1) != 0) << i;
    EXPECT_EQ(editor->getScaleNameButton()->getTextColor(), kAmberColor);
}

TEST_F(EditorTest, PickersChooseAtOnce)
{
    build();
    // Polyphony is switched on first so that the test can see the picker turn it off.
    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::Polyphony, 1.0);
    // True picks from the chord table and false from the scale table. A choice from either takes
    // effect immediately, unlike the scale arrows.
    editor->choosePickerEntry(true, 7);
    EXPECT_NEAR(value(ParameterId::Chord), 7.0 / 65, 1e-12);
    EXPECT_DOUBLE_EQ(value(ParameterId::ChordEnabled), 1.0);
    EXPECT_DOUBLE_EQ(value(ParameterId::Polyphony), 0.0);
    EXPECT_EQ(std::string(editor->getChordNameButton()->getTitle()), ChordTable[7].name);

    editor->choosePickerEntry(false, 4);
    EXPECT_EQ(editor->getScaleIndex(), 4);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(value(ParameterId::EnableC + i) > 0.5, ((ScaleTable[4].mask >> i) & 1) != 0) << i;
    EXPECT_EQ(editor->getScaleNameButton()->getTextColor(), kAmberColor);

    // Without a window there is no menu to show.
    editor->showPickerMenu(true);
}

// ---- resets ------------------------------------------------------------------------------------

TEST_F(EditorTest, ResetsRestoreDefaultsOrCommandThePercussion)
{
    build();
    // Moves parameters to chosen values first, so that the resets have something to undo.
    rig.set(ParameterId::EnableC + 1, 1.0);
    rig.set(ParameterId::Hold, 0.6);
    rig.set(ParameterId::Chord, 0.5);
    auto defaultOf = [&](Steinberg::Vst::ParamID id) {
        return rig.controller->getParameterObject(id)->getInfo().defaultNormalizedValue;
    };

    rig.clearRecords();
    // Calls the view's mouse handler directly with the middle button. No release follows, so the
    // reset has to happen on the press.
    auto middleClick = [](VSTGUI::CView* view, CPoint where) {
        VSTGUI::CButtonState middle(VSTGUI::kMButton);
        return view->onMouseDown(where, middle);
    };
    middleClick(editor->segment(0), CPoint(132, 70));
    // Resetting one note segment resets all twelve note switches, again with three entries each.
    EXPECT_EQ(edits().size(), 12u * 3);
    EXPECT_DOUBLE_EQ(value(ParameterId::EnableC + 1), defaultOf(ParameterId::EnableC + 1));

    middleClick(findControl(ParameterId::Hold), findControl(ParameterId::Hold)->getViewSize().getCenter());
    EXPECT_DOUBLE_EQ(value(ParameterId::Hold), defaultOf(ParameterId::Hold));

    rig.set(ParameterId::ChordEnabled, 1.0);
    middleClick(findControl(ControlTag::NextChord), findControl(ControlTag::NextChord)->getViewSize().getCenter());
    EXPECT_DOUBLE_EQ(value(ParameterId::Chord), defaultOf(ParameterId::Chord));
    // A reset on a chord arrow covers both the selected chord and whether it is on.
    EXPECT_DOUBLE_EQ(value(ParameterId::ChordEnabled), defaultOf(ParameterId::ChordEnabled));

    rig.clearRecords();
    middleClick(editor->getMidiToggle(), editor->getMidiToggle()->getViewSize().getCenter());
    // Resetting the MIDI toggle requests the device on; it does not flip the current state.
    EXPECT_EQ(rig.lastInt(MessageId::MidiSet, MessageAttribute::Enabled), 1);

    editor->stepScale(3);
    middleClick(editor->getScaleNameButton(), editor->getScaleNameButton()->getViewSize().getCenter());
    // Resetting the name returns the selection to the first scale.
    EXPECT_EQ(editor->getScaleIndex(), 0);

    // Percussion: a recording is cancelled, otherwise the slot is erased.
    rig.set(ParameterId::Percussion, 1.0);
    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::LearnedPercussionSounds, 8.0 / 4095);
    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::RecordingPercussionSound, 6.0 / 12);
    editor->refreshControls();
    rig.clearRecords();
    // The running recording is for another slot (6 means position 5), yet the click on position 3
    // cancels it and erases nothing.
    middleClick(editor->segment(3), CPoint(132 + 60, 164));
    EXPECT_EQ(rig.lastInt(MessageId::Percussion, MessageAttribute::Command), 0);
    rig.controller->EditControllerEx1::setParamNormalized(ParameterId::RecordingPercussionSound, 0.0);
    rig.set(123, 1.0);
    rig.clearRecords();
    middleClick(editor->segment(3), CPoint(132 + 60, 164));
    // Erasing uses the negative of the record number: position 3 gives -(3 + 1) = -4. The slot's
    // switch goes off with it, so an empty slot is not left enabled.
    EXPECT_EQ(rig.lastInt(MessageId::Percussion, MessageAttribute::Command), -4);
    EXPECT_DOUBLE_EQ(value(123), 0.0);
    rig.clearRecords();
    middleClick(editor->segment(0), CPoint(132, 70)); // PLAY: nothing
    EXPECT_TRUE(rig.peer->messages.empty());
    EXPECT_TRUE(edits().empty());
}

// ---- About page and links ----------------------------------------------------------------------

TEST_F(EditorTest, AboutPageIsModalAndClosesBackToMore)
{
    build();
    press(editor->getMoreButton());
    ASSERT_TRUE(editor->isAboutShown());
    Steinberg::Vst::ParamID id = 0;
    EXPECT_EQ(editor->findParameter(300, 240, id), kResultFalse); // the MIN knob beneath
    press(editor->getMoreButton());                              // a second press does nothing
    EXPECT_TRUE(editor->isAboutShown());

    // The page's buttons sit inside the frame, so the tag search reaches them while the page is
    // shown.
    VSTGUI::CControl* back = findControl(ControlTag::Back);
    ASSERT_NE(back, nullptr);
    auto page = test::render(CRect(0, 0, 540, 328), 1.0, [&](VSTGUI::CDrawContext& context) {
        editor->getFrame()->drawRect(&context, CRect(0, 0, 540, 328));
    }, "editor_about_page");
    EXPECT_GT(page.width, 0u);
    // Outside the frame's event processing the page goes at once: keep the button alive for the
    // rest of its press, as the frame's event handling would.
    back->remember();
    press(back);
    // Gives back the reference taken above; the button may be destroyed here.
    back->forget();
    EXPECT_FALSE(editor->isAboutShown());
    // Focus returns to the button that opened the page, so keyboard use continues where it left
    // off.
    EXPECT_EQ(editor->getFrame()->getFocusView(), editor->getMoreButton());
    // The same point that was blocked under the page finds the knob again.
    EXPECT_EQ(editor->findParameter(300, 240, id), kResultOk);
    editor->dismissAbout(); // nothing to close
}

TEST_F(EditorTest, LinksOpenTheirFixedTargetsOnPress)
{
    build();
    press(editor->getMoreButton());
    press(findControl(ControlTag::CopyrightLink));
    press(findControl(ControlTag::SupportLink));
    // Exactly two entries in this order, so a press opens its link once although it reports two
    // changes.
    EXPECT_THAT(openedLinks, ElementsAre(Editor::webAddress(), Editor::supportMailLink()));
    // rfind with position 0 tests for a prefix: it matches at the start or not at all.
    EXPECT_EQ(std::string(Editor::webAddress()).rfind("https://", 0), 0u);
    EXPECT_EQ(std::string(Editor::supportMailLink()).rfind("mailto:", 0), 0u);
    EXPECT_NE(std::string(Editor::supportMailLink()).find("?subject=RAVENLUTE"), std::string::npos);
}

TEST_F(EditorTest, ClosingWithTheAboutPageUpLeavesNoSession)
{
    build();
    press(editor->getMoreButton());
    ASSERT_TRUE(editor->isAboutShown());
    editor->close();
    EXPECT_FALSE(editor->isAboutShown());
    // Rebuilds the same editor object, so state left over from the page would show up here.
    build();
    EXPECT_FALSE(editor->isAboutShown());
    EXPECT_EQ(editor->getFrame()->getModalView(), nullptr);
}

TEST(EditorLinks, OpenerRefusesEverythingButHttpsAndTheSupportLink)
{
    // Includes near misses: https with a single slash, and a mail link to an address other than
    // the support one. These go through openUrl itself, not the recording function.
    for (const char* link : {"http://example.org", "file:///etc/passwd", "", "https:/", "mailto:someone@example.org",
                             "javascript:alert(1)"})
        EXPECT_FALSE(Editor::openUrl(link)) << link;
    EXPECT_FALSE(Editor::openUrl(nullptr));
}

TEST(EditorLinks, AcceptedLinksReachTheDesktopOpener)
{
    test::FakeOpener opener;
    for (const char* link : {Editor::webAddress(), Editor::supportMailLink(), "https://"}) {
        // Clears the previous call, so the reply checked below belongs to this link.
        opener.reset();
        EXPECT_TRUE(Editor::openUrl(link)) << link;
        EXPECT_EQ(opener.waitForCall(), std::string("1\n") + link + "\n");
    }
    opener.reset();
    EXPECT_FALSE(Editor::openUrl("mailto:ravenlute@example.org"));
    // A refused link gives no call to wait for, so the wait is limited to 200 ms; a late call
    // would show up within that time.
    EXPECT_EQ(opener.waitForCall(std::chrono::milliseconds(200)), "");
}

} // namespace
} // namespace rvl::plugin
