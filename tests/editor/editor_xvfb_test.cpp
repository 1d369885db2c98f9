// The editor in a real X11 window: a small host attaches the view to a window on a private Xvfb
// display, drives the run loop, clicks and types with xdotool, and removes the view again.

#include "editor/editor.h"

#include "editor/views/control_tag.h"
#include "editor/views/edge_knob.h"
#include "editor/views/light_button.h"
#include "editor/views/note_segment.h"
#include "editor/views/stack_toggle.h"
#include "editor/views/tooltip_view.h"
#include "editor/tooltip_presenter.h"
#include "plugin/parameter_ids.h"
#include "support/editor_fixture.h"
#include "support/offscreen.h"
#include "tools/host/editor_host.h"
#include "tools/host/run_loop.h"

#include "public.sdk/source/vst/hosting/module.h"
#include "vstgui/lib/platform/linux/linuxfactory.h"
#include "vstgui/lib/platform/platform_x11.h"
#include "vstgui/lib/platform/platformfactory.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the plug-in's editor inside a real X server and checks it from the outside, through pixels,
// parameter values, recorded edits and the run loop's counts. Each test gets a private display, a
// host window on it and a fresh run loop from the fixture, and then attaches the editor to that
// window. Mouse and keyboard input comes from xdotool child processes, and the editor only reacts
// while the run loop is being run, so every wait here is a stretch of running the loop. Views have
// to be removed and their frame cleared before the fixture tears down the window and then the
// server. Without Xvfb or xdotool on the machine the tests are skipped.
extern char** environ;

namespace rvl::plugin {
namespace {

using namespace std::chrono_literals;

// Walks PATH entry by entry and asks whether an executable of that name lies there. With
// "/bin:/usr/bin" it tries /bin first, keeps "/usr/bin" as the rest, finds no further colon and
// stops after that entry. An unset PATH counts as empty and gives false, and empty entries are
// skipped.
bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos)
            break;
        rest = rest.substr(colon + 1);
    }
    return false;
}

// Starts a program found through PATH and returns its process id, or -1 when it could not be
// started. The caller has to reap the child with waitpid.
pid_t spawn(const std::vector<std::string>& arguments)
{
    // argv needs writable, null-terminated strings, so it points into these copies. They must not
    // be changed or resized once the pointers are taken.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output goes to /dev/null so that it does not mix with the test's own report.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawnp reports failure through its return value and not through errno; zero means the
    // child was started.
    const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

// An Xvfb server of our own on the first display number nobody uses. Tests run in parallel, so a
// number is first claimed with a lock of our own: otherwise a second process could see the first
// one's socket appear and take that display for its own server's.
class PrivateDisplay {
public:
    // On success the server is running, name holds its display string and the claim on the number
    // stays held until stop(). A number that is taken, or whose server ends early or stays silent,
    // is given up and the next one is tried.
    bool start()
    {
        for (int number = 71; number < 200; ++number) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            if (!claim(number))
                continue;
            // A socket or an X lock file marks a display that was started without our claim, such
            // as the desktop's own, so the number is passed over and the claim given back.
            if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) {
                release();
                continue;
            }
            name = ":" + std::to_string(number);
            pid = spawn({"Xvfb", name, "-screen", "0", "800x480x24", "-nolisten", "tcp"});
            if (pid <= 0)
                return false;
            // The ten seconds count for each number anew, not for the whole search.
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < end) {
                // With WNOHANG the call returns the pid only once the child has exited, and has
                // then reaped it. Setting pid to -1 keeps stop() from signalling a process id that
                // the system may have given to another process.
                if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                    pid = -1; // lost a race for this number
                    break;
                }
                // Xvfb creates its socket when it is ready to listen, so the socket's appearance
                // serves as the ready signal.
                if (std::filesystem::exists(socket))
                    return true;
                std::this_thread::sleep_for(20ms);
            }
            // Reached when the server exited, where only the claim is left to release, and when
            // the time ran out, where the server is also terminated.
            stop();
        }
        return false;
    }
    // Can be called repeatedly, and without a started server: TearDown() and the destructor both
    // end up here. The server is reaped before the claim is released, so no other test process can
    // claim the number while the old server is still shutting down.
    void stop()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
        release();
    }
    ~PrivateDisplay() { stop(); }

    std::string name;
    pid_t pid = -1;

private:
    // The lock counts, not the file, which stays behind in /tmp. An flock ends when its descriptor
    // is closed, also when the process dies, so a crashed test blocks no number.
    bool claim(int number)
    {
        const std::string path = "/tmp/.rvl-test-display-" + std::to_string(number);
        // O_CLOEXEC keeps the descriptor out of the spawned children; an inherited copy would hold
        // the lock for as long as the child lives.
        claimed = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (claimed >= 0 && ::flock(claimed, LOCK_EX | LOCK_NB) == 0)
            return true;
        // Also closes the descriptor when the file could be opened but another process holds the
        // lock.
        release();
        return false;
    }
    void release()
    {
        if (claimed >= 0)
            ::close(claimed);
        claimed = -1;
    }

    // The descriptor that holds the lock, or -1 while no number is claimed.
    int claimed = -1;
};

// The host's window, into which the view embeds its own.
struct HostWindow {
    explicit HostWindow(const std::string& display)
    {
        connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection))
            return;
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        const uint32_t values[] = {screen->black_pixel};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 540, 328, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(connection, window);
        xcb_flush(connection);
    }
    // Like Ardour, this host hands its embedded windows back to the root window, unmapped, rather
    // than destroying them with its own: destroying them is their owner's job.
    ~HostWindow()
    {
        if (connection) {
            if (window) {
                if (handsBackEmbeddedWindows)
                    releaseEmbeddedWindows();
                xcb_destroy_window(connection, window);
            }
            xcb_disconnect(connection);
        }
    }
    void releaseEmbeddedWindows()
    {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_unmap_window(connection, children[i]);
            xcb_reparent_window(connection, children[i], screen->root, 0, 0);
        }
        free(tree);
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); // done when it answers
    }
    // An embedded window asks to be mapped by its embedder (XEmbed); this host does it at once.
    void mapEmbeddedWindows()
    {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            xcb_map_window(connection, children[i]);
        free(tree);
        xcb_flush(connection);
    }
    bool valid() const { return connection && !xcb_connection_has_error(connection) && window; }
    // What a host does when it hides its plug-in window and shows it again.
    void setShown(bool shown)
    {
        if (shown)
            xcb_map_window(connection, window);
        else
            xcb_unmap_window(connection, window);
        xcb_flush(connection);
    }
    bool resize(int32_t width, int32_t height)
    {
        const uint32_t size[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(connection);
        return true;
    }

    // The window's pixels, also as a PNG in the test artefacts.
    test::Image screenshot(const std::string& name, int width, int height)
    {
        // The plane mask ~0u asks for all bit planes. If the server cannot deliver the image, the
        // result is an empty Image, so callers check its width before reading pixels.
        auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(width),
                                    static_cast<uint16_t>(height), ~0u);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, cookie, nullptr);
        if (!reply)
            return {};
        const uint8_t* data = xcb_get_image_data(reply);
        const int length = xcb_get_image_data_length(reply);
        auto bitmap = VSTGUI::makeOwned<VSTGUI::CBitmap>(width, height);
        // The pixel access lives only as long as this if statement, so it is released before the
        // bitmap is written and read back below. The length check keeps the loop inside the reply:
        // 540 x 328 pixels need 708480 bytes.
        if (auto access = VSTGUI::owned(VSTGUI::CBitmapPixelAccess::create(bitmap, false));
            access && length >= width * height * 4) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Rows follow each other without padding at four bytes a pixel: pixel (2, 1)
                    // of a 540 wide image starts at byte (540 + 2) * 4 = 2168.
                    const uint8_t* p = data + (y * width + x) * 4; // B, G, R, X
                    access->setPosition(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                    // The fourth byte carries no alpha at a depth of 24 bits, so the pixel is made
                    // opaque.
                    access->setColor(VSTGUI::CColor(p[2], p[1], p[0], 255));
                }
        }
        // The pixel data lies inside the reply, so it can only be freed after the copy.
        free(reply);
        test::writePng(bitmap, name);
        return test::readPixels(bitmap, 1.0);
    }

    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t window = 0;
    bool handsBackEmbeddedWindows = true; // else they are destroyed with this one
};

// An invisible view over the whole frame that adds up the area of every rectangle the frame
// redraws: the frame draws each dirty rectangle through every view it touches.
class DrawMeter : public VSTGUI::CView {
public:
    // The meter covers all the controls, so it takes no mouse events; otherwise it would catch
    // clicks and hovering meant for them.
    DrawMeter() : CView(VSTGUI::CRect(0, 0, 540, 328))
    {
        setMouseEnabled(false);
        setTransparency(true);
    }
    void drawRect(VSTGUI::CDrawContext*, const VSTGUI::CRect& updateRect) override
    {
        // bound() changes the rectangle it is called on, hence the copy. Clipping keeps parts
        // outside the frame out of the sum.
        VSTGUI::CRect r(updateRect);
        r.bound(getViewSize());
        // Areas are added as they come, so a spot that is redrawn twice counts twice. The total
        // measures drawing work and can exceed the frame's area.
        area += r.getWidth() * r.getHeight();
        ++rects;
        drawn.push_back(r);
        if (std::getenv("RVL_DRAW_TRACE"))
            std::printf("draw %g %g %g %g\n", r.left, r.top, r.right, r.bottom);
        // This override replaces the base class's drawing, so the view has to clear its own dirty
        // mark.
        setDirty(false);
    }
    void draw(VSTGUI::CDrawContext*) override {}
    void reset()
    {
        area = 0.0;
        rects = 0;
        drawn.clear();
    }
    std::vector<VSTGUI::CRect> drawn;
    double area = 0.0; // square points
    int rects = 0;
};

// 177120 square points, the yardstick for the redraw limits below.
constexpr double kFrameArea = 540.0 * 328.0; // square points

class EditorWindowTest : public ::testing::Test {
protected:
    // The tools are checked first because a missing tool is a reason to skip, while a server that
    // does not start is a failure. DISPLAY is set for the whole process, so the toolkit and the
    // xdotool children use the private server.
    void SetUp() override
    {
        if (!onPath("Xvfb"))
            GTEST_SKIP() << "no Xvfb on this machine";
        if (!onPath("xdotool"))
            GTEST_SKIP() << "no xdotool on this machine";
        ASSERT_TRUE(display.start()) << "Xvfb did not start";
        ::setenv("DISPLAY", display.name.c_str(), 1);
        test::startToolkit();
        window = std::make_unique<HostWindow>(display.name);
        ASSERT_TRUE(window->valid());
        runLoop = Steinberg::owned(new host::RunLoop());
        // The frame keeps references to the loop and to this fixture, and looks up window at the
        // time of each resize. It must not be asked to resize after window is reset.
        plugFrame = Steinberg::owned(new host::HostPlugFrame(
            *runLoop, [this](int32_t w, int32_t h) { return window->resize(w, h); }));
    }
    // Goes from the inside out: the controller, then the window's connection, then the server it
    // talks to. It also copes with a skipped SetUp(), where the pointers are null and no server
    // runs.
    void TearDown() override
    {
        rig.reset();
        window.reset();
        display.stop();
    }

    // Runs xdotool while the host keeps its run loop going, as a host's event loop would, then lets
    // what it did settle.
    void xdotool(const std::vector<std::string>& arguments)
    {
        runXdotool(arguments, 10ms);
        runLoop->runFor(300ms);
    }
    // Without --sync, which waits for a motion that never comes when the pointer is there already.
    void clickAt(int x, int y) { xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.05", "click", "1"}); }
    // Positions are 30 degrees apart on a circle of radius 76 around (132, 164), clockwise from
    // the top. Position 2 gives 2 * 30 - 90 = -30 degrees, so the click lands near x = 132 + 65.8
    // and y = 164 - 38.
    void clickRingPosition(int position)
    {
        const double angle = position * M_PI / 6 - M_PI / 2;
        clickAt(static_cast<int>(132 + 76 * std::cos(angle)), static_cast<int>(164 + 76 * std::sin(angle)));
    }
    // X11 windows are numbers, and the VST3 interface passes them in the pointer-sized parent
    // argument.
    void* parent() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(window->window)); }

    // Runs the loop in short slices until the condition holds or the time is up; the time it took.
    std::chrono::milliseconds runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
    {
        const auto start = std::chrono::steady_clock::now();
        while (!condition()) {
            const auto spent = std::chrono::steady_clock::now() - start;
            if (spent >= limit)
                return limit;
            runLoop->runFor(2ms);
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    // Starts xdotool and runs the loop until it is done, without the settling time of xdotool().
    void xdotoolNow(const std::vector<std::string>& arguments) { runXdotool(arguments, 1ms); }
    void runXdotool(const std::vector<std::string>& arguments, std::chrono::milliseconds slice)
    {
        std::vector<std::string> command{"xdotool"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const pid_t pid = spawn(command);
        ASSERT_GT(pid, 0);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0)
            runLoop->runFor(slice);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Editor* attachEditor(Steinberg::IPtr<Steinberg::IPlugView>& view)
    {
        Editor* editor = attachTo(*rig, plugFrame, *window, view);
        runLoop->runFor(500ms);
        return editor;
    }
    // The view of that plug-in instance, attached to that host window through that plug frame.
    static Editor* attachTo(test::ControllerRig& instance, Steinberg::IPlugFrame* frame, HostWindow& host,
                            Steinberg::IPtr<Steinberg::IPlugView>& view)
    {
        view = Steinberg::owned(instance.controller->createView("editor"));
        if (!view || view->setFrame(frame) != Steinberg::kResultOk ||
            view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(host.window)),
                           Steinberg::kPlatformTypeX11EmbedWindowID) != Steinberg::kResultOk)
            return nullptr;
        host.mapEmbeddedWindows();
        return dynamic_cast<Editor*>(view.get());
    }
    static Steinberg::uint32 referencesOf(Steinberg::IPlugFrame* object)
    {
        object->addRef();
        return object->release();
    }

    // Members are destroyed in reverse order, so the plug frame goes before the run loop it refers
    // to, and the display goes last.
    PrivateDisplay display;
    std::unique_ptr<HostWindow> window;
    Steinberg::IPtr<host::RunLoop> runLoop;
    Steinberg::IPtr<host::HostPlugFrame> plugFrame;
    std::unique_ptr<test::ControllerRig> rig;
};

// Takes one view through its whole life: attach, use, remove, attach again and remove again. The
// handler and timer counts taken before the first attach are the measure for both removals.
TEST_F(EditorWindowTest, HostedViewTakesClicksAndKeysAndLeavesNothingBehind)
{
    rig = std::make_unique<test::ControllerRig>();
    const size_t handlersBefore = runLoop->eventHandlerCount();
    const size_t timersBefore = runLoop->timerCount();

    Steinberg::IPtr<Steinberg::IPlugView> view = Steinberg::owned(rig->controller->createView("editor"));
    ASSERT_NE(view, nullptr);
    auto* editor = dynamic_cast<Editor*>(view.get());
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(view->setFrame(plugFrame), Steinberg::kResultOk);
    ASSERT_EQ(view->attached(parent(),
                             Steinberg::kPlatformTypeX11EmbedWindowID),
              Steinberg::kResultOk);
    ASSERT_NE(editor->getFrame(), nullptr);
    window->mapEmbeddedWindows();
    EXPECT_GT(runLoop->eventHandlerCount(), handlersBefore); // the display connection
    EXPECT_GT(runLoop->timerCount(), timersBefore);          // the editor's timer
    runLoop->runFor(500ms);
    window->screenshot("editor_window_main", 540, 328);

    // A note segment: D, ring position 2, at the middle of its wedge.
    const bool dWasOn = rig->value(ParameterId::EnableC + 2) > 0.5;
    // Drops what attaching may have recorded, so that the first and last edits below belong to
    // this click.
    rig->clearRecords();
    clickRingPosition(2);
    EXPECT_EQ(rig->value(ParameterId::EnableC + 2) > 0.5, !dWasOn);
    // One click must form a complete gesture: the begin record first, the end record last and at
    // least one record between them. The size check also makes front() and back() valid on the
    // list.
    ASSERT_GE(rig->handler->edits.size(), 3u);
    EXPECT_EQ(rig->handler->edits.front(), "b102");
    EXPECT_EQ(rig->handler->edits.back(), "e102");

    // The MIDI toggle asks for the opposite of the device's state.
    rig->deliverStatus(midi::MidiOutStatus::Active);
    // Gives the editor time to take in the new status, since the click's meaning depends on it.
    runLoop->runFor(100ms);
    rig->clearRecords();
    const auto toggle = editor->getMidiToggle()->getViewSize().getCenter();
    clickAt(static_cast<int>(toggle.x), static_cast<int>(toggle.y));
    // The state was Active, so the click must send exactly one request, and that with Enabled 0.
    EXPECT_EQ(rig->countMessages(MessageId::MidiSet), 1);
    EXPECT_EQ(rig->lastInt(MessageId::MidiSet, MessageAttribute::Enabled), 0);

    // MORE opens the About page; Escape closes it.
    clickAt(484, 240);
    ASSERT_TRUE(editor->isAboutShown());
    window->screenshot("editor_window_about", 540, 328);
    xdotool({"key", "Escape"});
    EXPECT_FALSE(editor->isAboutShown());
    // Closing the page has to hand the keyboard focus back to the button that opened it, however
    // it was closed.
    EXPECT_EQ(editor->getFrame()->getFocusView(), editor->getMoreButton());
    // BACK removes the page after its own click has been handled.
    clickAt(484, 240);
    ASSERT_TRUE(editor->isAboutShown());
    clickAt(484, 56);
    EXPECT_FALSE(editor->isAboutShown());
    EXPECT_EQ(editor->getFrame()->getFocusView(), editor->getMoreButton());

    // Nine ticks later than the first query the timer has asked for the status again.
    const int queries = rig->countMessages(MessageId::MidiQuery);
    // The count is compared with one taken just before this wait, so only queries sent by the
    // timer during it can raise it.
    runLoop->runFor(700ms);
    EXPECT_GT(rig->countMessages(MessageId::MidiQuery), queries);

    EXPECT_EQ(view->removed(), Steinberg::kResultOk);
    EXPECT_EQ(editor->getFrame(), nullptr);
    // Lets the loop finish what removal left to it before the counts are compared.
    runLoop->runFor(100ms);
    EXPECT_EQ(runLoop->timerCount(), timersBefore);
    EXPECT_EQ(runLoop->eventHandlerCount(), handlersBefore);

    // The view can be attached again, and comes up on the main page.
    ASSERT_EQ(view->attached(parent(),
                             Steinberg::kPlatformTypeX11EmbedWindowID),
              Steinberg::kResultOk);
    window->mapEmbeddedWindows();
    runLoop->runFor(200ms);
    EXPECT_FALSE(editor->isAboutShown());
    EXPECT_EQ(view->removed(), Steinberg::kResultOk);
    // The view object is still held here, so the counts must return to their start through
    // removed() and setFrame(nullptr) alone.
    view->setFrame(nullptr);
    runLoop->runFor(50ms);
    EXPECT_EQ(runLoop->timerCount(), timersBefore);
    EXPECT_EQ(runLoop->eventHandlerCount(), handlersBefore);
}

// Guards against a click that stays in the queue until some other event wakes the loop. No input
// follows a click until its effect has been seen or the time is up.
TEST_F(EditorWindowTest, SingleClicksAreHandledWithoutALaterEvent)
{
    rig = std::make_unique<test::ControllerRig>();
    Steinberg::IPtr<Steinberg::IPlugView> view;
    Editor* editor = attachEditor(view);
    ASSERT_NE(editor, nullptr);

    // The pointer rests on E; each click is then the last event the display sends.
    const double angle = 4 * M_PI / 6 - M_PI / 2;
    const int x = static_cast<int>(132 + 76 * std::cos(angle));
    const int y = static_cast<int>(164 + 76 * std::sin(angle));
    // The pointer is placed once, before the clicks, so that no motion event accompanies them.
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    constexpr int kTries = 8;
    constexpr auto kTimerPeriod = std::chrono::milliseconds(Editor::kIdleRateMs);
    std::string latencies;
    for (int i = 0; i < kTries; ++i) {
        const bool wasOn = rig->value(ParameterId::EnableC + 4) > 0.5;
        // The variant without settling time is needed here: 300 ms of extra running would hide the
        // delay being measured.
        xdotoolNow({"click", "1"});
        // Generous against a busy machine; a click left in the queue waits for ever.
        const auto latency =
            runUntil([&] { return (rig->value(ParameterId::EnableC + 4) > 0.5) != wasOn; }, 2000ms);
        // Not fatal, so all eight tries run and the printed list shows the pattern of the delays.
        EXPECT_LT(latency, 2000ms) << "click " << i << " was not handled";
        latencies += std::to_string(latency.count()) + " ";
        // Three timer periods let this click run its course before the next round reads the state
        // it will toggle.
        runLoop->runFor(kTimerPeriod * 3);
    }
    std::printf("click latencies after xdotool exits (ms): %s\n", latencies.c_str());
    view->removed();
    view->setFrame(nullptr);
}

// Measures the redrawn area in several situations with one meter, which is reset before each
// measurement except the last.
TEST_F(EditorWindowTest, IdleEditorRedrawsOnlyWhatChangesAndNothingWhileHidden)
{
    rig = std::make_unique<test::ControllerRig>();
    Steinberg::IPtr<Steinberg::IPlugView> view;
    Editor* editor = attachEditor(view);
    ASSERT_NE(editor, nullptr);
    // The frame owns the meter once it is added, so this pointer must not be used after removed().
    // Adding it last puts it over the other views.
    auto* meter = new DrawMeter();
    editor->getFrame()->addView(meter);
    // Adding the meter causes drawing of its own, which has to be over before the idle measurement
    // starts.
    runLoop->runFor(300ms);

    meter->reset();
    runLoop->runFor(2000ms);
    const double idlePerSecond = meter->area / 2.0;
    std::printf("idle: %.0f square points redrawn per second (%.3f frames), %d rectangles\n", idlePerSecond,
                idlePerSecond / kFrameArea, meter->rects);
    // The limit is 8856 square points a second, one twentieth of a frame.
    EXPECT_LT(idlePerSecond, 0.05 * kFrameArea);

    // A change redraws its own area, not the frame.
    meter->reset();
    // Writes the opposite of the current value, so there is a real change to draw whatever the
    // default is.
    rig->controller->setParamNormalized(ParameterId::EnableC + 1,
                                        rig->value(ParameterId::EnableC + 1) > 0.5 ? 0.0 : 1.0);
    // Waits for the first redraw, then a little longer, so that the rest of the same change is
    // counted too.
    runUntil([&] { return meter->area > 0.0; }, 2000ms);
    runLoop->runFor(100ms);
    EXPECT_GT(meter->area, 0.0);
    EXPECT_LT(meter->area, 0.25 * kFrameArea);

    // A recording that waits for quiet blinks the threshold knob and the target's LED: only
    // their boxes are redrawn.
    rig->controller->setParamNormalized(ParameterId::Percussion, 1.0);
    rig->controller->setParamNormalized(ParameterId::RecordingPercussionSound, 1.0 / 12.0);
    rig->controller->setParamNormalized(ParameterId::RecordedPercussionExamples, 0.0);
    rig->controller->setParamNormalized(ParameterId::PercussionWaitingForQuiet, 1.0);
    runLoop->runFor(500ms);
    // Without this check, a control that does not blink would also pass the upper limit on the
    // area below.
    ASSERT_TRUE(editor->getThresholdKnob()->isBlinking());
    meter->reset();
    runLoop->runFor(2000ms);
    const double blinkingPerSecond = meter->area / 2.0;
    std::printf("blinking: %.0f square points redrawn per second (%.3f frames), %d rectangles\n", blinkingPerSecond,
                blinkingPerSecond / kFrameArea, meter->rects);
    EXPECT_GT(meter->rects, 0);
    EXPECT_LT(blinkingPerSecond, 0.2 * kFrameArea);
    const VSTGUI::CRect knob = editor->getThresholdKnob()->getViewSize();
    const VSTGUI::CRect led = editor->segment(0)->titleArea();
    // A rectangle lies inside a box when clipping it to that box leaves it unchanged: one from 10
    // to 30 clipped to a box from 0 to 20 ends at 20 and fails. One rectangle stretched across
    // both boxes fails as well. The copies are needed because unite() and bound() change their
    // object.
    for (const auto& r : meter->drawn)
        EXPECT_TRUE(VSTGUI::CRect(knob).unite(led).rectOverlap(r) &&
                    (VSTGUI::CRect(r).bound(knob) == r || VSTGUI::CRect(r).bound(led) == r))
            << "redrawn outside the blinking boxes: " << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom;
    // Ends the blinking, so that the hidden measurement starts from a quiet editor.
    rig->controller->setParamNormalized(ParameterId::PercussionWaitingForQuiet, 0.0);
    rig->controller->setParamNormalized(ParameterId::RecordingPercussionSound, 0.0);
    rig->controller->setParamNormalized(ParameterId::Percussion, 0.0);
    runLoop->runFor(200ms);

    // Hidden by the host: nothing is drawn, even when values change.
    window->setShown(false);
    // The editor learns that it is hidden only while the loop runs, so the test waits for its own
    // flag rather than for a fixed time.
    runUntil([&] { return editor->isFrameHidden(); }, 2000ms);
    ASSERT_TRUE(editor->isFrameHidden());
    runLoop->runFor(200ms);
    meter->reset();
    rig->controller->setParamNormalized(ParameterId::EnableC + 3,
                                        rig->value(ParameterId::EnableC + 3) > 0.5 ? 0.0 : 1.0);
    runLoop->runFor(2000ms);
    std::printf("hidden: %.0f square points redrawn in 2 s\n", meter->area);
    // Comparing with exactly zero is sound here: reset() stores 0.0 and only a redraw adds to it.
    EXPECT_EQ(meter->area, 0.0);

    // Shown again, the whole frame is drawn afresh.
    window->setShown(true);
    // The meter still stands at zero from the hidden phase, so reaching 177120 square points takes
    // drawing since the window came back.
    runUntil([&] { return !editor->isFrameHidden() && meter->area >= kFrameArea; }, 2000ms);
    EXPECT_GE(meter->area, kFrameArea);
    EXPECT_FALSE(editor->isFrameHidden());
    view->removed();
    view->setFrame(nullptr);
}

// An editor that keeps a reference to the plug frame would keep the host's object alive, so the
// count must return to its start after each of two editors.
TEST_F(EditorWindowTest, HostWindowIsReleasedWhenTheEditorCloses)
{
    rig = std::make_unique<test::ControllerRig>();
    const auto before = referencesOf(plugFrame);
    {
        Steinberg::IPtr<Steinberg::IPlugView> view;
        ASSERT_NE(attachEditor(view), nullptr);
        // Shows that the editor does hold a reference while it is open; otherwise the comparison
        // after closing would prove little.
        EXPECT_GT(referencesOf(plugFrame), before);
        EXPECT_EQ(view->removed(), Steinberg::kResultOk);
        view->setFrame(nullptr);
    }
    // The block above has dropped the view by now, so references held by the view object itself
    // are gone as well.
    runLoop->runFor(50ms);
    EXPECT_EQ(referencesOf(plugFrame), before);

    // A second window after the first works as well, and is released as well.
    {
        Steinberg::IPtr<Steinberg::IPlugView> view;
        Editor* editor = attachEditor(view);
        ASSERT_NE(editor, nullptr);
        const bool wasOn = rig->value(ParameterId::EnableC + 2) > 0.5;
        clickRingPosition(2);
        EXPECT_EQ(rig->value(ParameterId::EnableC + 2) > 0.5, !wasOn);
        view->removed();
        view->setFrame(nullptr);
    }
    runLoop->runFor(50ms);
    EXPECT_EQ(referencesOf(plugFrame), before);
    // Plain zeros will do here, as the run loop is new in each test and nothing but the editors
    // has registered with it.
    EXPECT_EQ(runLoop->timerCount(), 0u);
    EXPECT_EQ(runLoop->eventHandlerCount(), 0u);
}

TEST_F(EditorWindowTest, TooltipShowsAfterTheDelayBelowThePointerAndGoesAway)
{
    rig = std::make_unique<test::ControllerRig>();
    Steinberg::IPtr<Steinberg::IPlugView> view;
    Editor* editor = attachEditor(view);
    ASSERT_NE(editor, nullptr);
    TooltipPresenter* tooltips = editor->getTooltips();
    ASSERT_NE(tooltips, nullptr);
    auto shown = [&] { return tooltips->shownTooltip() != nullptr; };

    // Resting on E: nothing before the delay, the note name after it.
    const double angle = 4 * M_PI / 6 - M_PI / 2;
    const int x = static_cast<int>(132 + 76 * std::cos(angle));
    const int y = static_cast<int>(164 + 76 * std::sin(angle));
    const auto moved = std::chrono::steady_clock::now();
    xdotoolNow({"mousemove", std::to_string(x), std::to_string(y)});
    runLoop->runFor(tooltips->getDelay() / 2);
    EXPECT_FALSE(shown());
    runUntil(shown, 3000ms);
    ASSERT_TRUE(shown());
    EXPECT_GE(std::chrono::steady_clock::now() - moved, tooltips->getDelay());
    TooltipView* tip = tooltips->shownTooltip();
    EXPECT_EQ(tip->getText(), "E");
    const VSTGUI::CRect box = tip->getViewSize();
    EXPECT_GE(box.top, y);
    EXPECT_LE(std::abs(box.left - x), 1.0);

    // The box on screen is the box the view draws: frame, fill and the text.
    runLoop->runFor(200ms);
    const test::Image screen = window->screenshot("editor_window_tooltip", 540, 328);
    ASSERT_EQ(screen.width, 540u);
    const test::Image drawn = test::renderView(*tip, box, 1.0, "editor_tooltip_expected");
    ASSERT_GT(drawn.width, 0u);
    int matching = 0;
    int whiteText = 0;
    int total = 0;
    for (int py = static_cast<int>(box.top); py < static_cast<int>(box.bottom); ++py)
        for (int px = static_cast<int>(box.left); px < static_cast<int>(box.right); ++px) {
            const test::Pixel& s = screen.at(static_cast<uint32_t>(px), static_cast<uint32_t>(py));
            const test::Pixel& d = drawn.atPoint(px + 0.5, py + 0.5);
            ++total;
            if (test::near(test::Pixel{s.r, s.g, s.b, 255}, test::Pixel{d.r, d.g, d.b, 255}, 6))
                ++matching;
            if (s.r > 200 && s.g > 200 && s.b > 200)
                ++whiteText;
        }
    EXPECT_GE(matching, total * 98 / 100) << matching << " of " << total << " pixels match";
    EXPECT_GT(whiteText, 10);
    const test::Pixel& corner = screen.at(static_cast<uint32_t>(box.left), static_cast<uint32_t>(box.top));
    EXPECT_TRUE(test::near(corner, test::Pixel{255, 197, 63, 255}, 30));
    const test::Pixel& fill = screen.at(static_cast<uint32_t>(box.left) + 2, static_cast<uint32_t>(box.top) + 2);
    EXPECT_TRUE(test::near(fill, test::Pixel{62, 75, 77, 255}, 6));

    // Moving off the view hides it; so does a click; so does leaving the frame.
    xdotoolNow({"mousemove", "258", "150"});
    runUntil([&] { return !shown(); }, 1000ms);
    EXPECT_FALSE(shown());
    xdotoolNow({"mousemove", std::to_string(x), std::to_string(y)});
    runUntil(shown, 3000ms);
    ASSERT_TRUE(shown());
    xdotoolNow({"click", "1"});
    runUntil([&] { return !shown(); }, 1000ms);
    EXPECT_FALSE(shown());
    runLoop->runFor(1500ms);
    EXPECT_FALSE(shown()) << "a click keeps the tooltip away while the pointer stays";
    xdotoolNow({"mousemove", "258", "150"});
    xdotoolNow({"mousemove", std::to_string(x), std::to_string(y)});
    runUntil(shown, 3000ms);
    ASSERT_TRUE(shown());
    xdotoolNow({"mousemove", "700", "400"}); // outside the 540 x 328 window
    runUntil([&] { return !shown(); }, 1000ms);
    EXPECT_FALSE(shown());

    // Near the bottom right there is no room below: the box stays inside the frame.
    // A warp into the window brings no motion; a user's pointer does.
    xdotoolNow({"mousemove", "230", "300"});
    xdotoolNow({"mousemove", "240", "302"}); // the next-chord arrow
    runUntil(shown, 3000ms);
    ASSERT_TRUE(shown());
    const VSTGUI::CRect low = tooltips->shownTooltip()->getViewSize();
    EXPECT_EQ(tooltips->shownTooltip()->getText(), "Next chord (monophonic only)");
    EXPECT_LE(low.bottom, 302);
    EXPECT_GE(low.top, 0);
    EXPECT_LE(low.right, 540);
    runLoop->runFor(200ms);
    const test::Image lowScreen = window->screenshot("editor_window_tooltip_low", 540, 328);
    ASSERT_EQ(lowScreen.width, 540u);
    EXPECT_TRUE(test::near(lowScreen.at(static_cast<uint32_t>(low.right) - 1, static_cast<uint32_t>(low.bottom) - 1),
                           test::Pixel{255, 197, 63, 255}, 30));
    view->removed();
    view->setFrame(nullptr);
}

// Two plug-in instances, each in a window of a host that gives every window a run loop of its
// own. One editor closes, its window goes and its host ends that window's loop at once; the other
// editor must then take clicks, refresh on its timer and redraw with only its own loop running,
// and no window of the closed editor may stay on the display. The closed one opens again in a new
// host window, and the cycle repeats: always the one opened first closes, whose loop served both,
// or always the one opened later. Each cycle the host's window goes another way.
enum class ClosingEditor { OpenedFirst, OpenedLater };
const char* nameOf(ClosingEditor closing)
{
    return closing == ClosingEditor::OpenedFirst ? "OpenedFirstCloses" : "OpenedLaterCloses";
}
void PrintTo(ClosingEditor closing, std::ostream* out) { *out << nameOf(closing); }

struct HostWindowClose {
    const char* name;
    bool beforeTheView;            // the host window goes before the view is removed
    bool handsBackEmbeddedWindows; // to the root window, else destroying them with its own
};
constexpr HostWindowClose kHostWindowCloses[] = {
    {"hands the plug-in's window back after the view is removed", false, true},
    {"hands the plug-in's window back before the view is removed", true, true},
    {"destroys the plug-in's window with its own before the view is removed", true, false},
};

// Every window of that size on the display, however deep in the tree and whether mapped or not.
std::vector<xcb_window_t> windowsOfSize(xcb_connection_t* connection, uint16_t width, uint16_t height)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    std::vector<xcb_window_t> found;
    std::vector<xcb_window_t> pending{root};
    while (!pending.empty()) {
        const xcb_window_t window = pending.back();
        pending.pop_back();
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            pending.insert(pending.end(), children, children + xcb_query_tree_children_length(tree));
            free(tree);
        }
        if (window == root)
            continue;
        if (xcb_get_geometry_reply_t* geometry =
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr)) {
            if (geometry->width == width && geometry->height == height)
                found.push_back(window);
            free(geometry);
        }
    }
    return found;
}

bool windowExists(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const bool exists = geometry != nullptr;
    free(geometry);
    return exists;
}

xcb_window_t windowOf(Editor& editor)
{
    auto* x11Frame = editor.getFrame() ? dynamic_cast<VSTGUI::X11::IX11Frame*>(editor.getFrame()->getPlatformFrame())
                                       : nullptr;
    return x11Frame ? x11Frame->getX11WindowID() : 0;
}

class TwoEditorWindowsTest : public EditorWindowTest, public ::testing::WithParamInterface<ClosingEditor> {
protected:
    // One plug-in instance's editor in a host window with a loop of its own.
    struct HostedEditor {
        std::unique_ptr<HostWindow> window;
        Steinberg::IPtr<host::RunLoop> runLoop;
        Steinberg::IPtr<host::HostPlugFrame> plugFrame;
        Steinberg::uint32 plugFrameReferences = 0;
        std::unique_ptr<test::ControllerRig> rig;
        Steinberg::IPtr<Steinberg::IPlugView> view;
        Editor* editor = nullptr;
    };
    void openWindow(HostedEditor& hosted)
    {
        hosted.window = std::make_unique<HostWindow>(display.name); // above the other host window
        ASSERT_TRUE(hosted.window->valid());
        hosted.runLoop = Steinberg::owned(new host::RunLoop());
        hosted.plugFrame = Steinberg::owned(new host::HostPlugFrame(
            *hosted.runLoop, [window = hosted.window.get()](int32_t w, int32_t h) { return window->resize(w, h); }));
        hosted.plugFrameReferences = referencesOf(hosted.plugFrame);
    }
    void attach(HostedEditor& hosted)
    {
        hosted.editor = attachTo(*hosted.rig, hosted.plugFrame, *hosted.window, hosted.view);
        ASSERT_NE(hosted.editor, nullptr);
    }
    // The fixture's window, loop, plug frame and instance are those of the editor staying open,
    // which the fixture's helpers click and run; the two editors change places here.
    void changePlaces(HostedEditor& other, HostedEditor& staying)
    {
        std::swap(window, other.window);
        std::swap(runLoop, other.runLoop);
        std::swap(plugFrame, other.plugFrame);
        std::swap(rig, other.rig);
        std::swap(staying.plugFrameReferences, other.plugFrameReferences);
        std::swap(staying.view, other.view);
        std::swap(staying.editor, other.editor);
    }
    // The windows of the editors' size on the display, the hosts' own left out.
    std::vector<xcb_window_t> editorWindows(const HostedEditor& other) const
    {
        std::vector<xcb_window_t> found = windowsOfSize(window->connection, 540, 328);
        for (const HostWindow* host : {window.get(), other.window.get()})
            if (host)
                found.erase(std::remove(found.begin(), found.end(), host->window), found.end());
        return found;
    }
};

TEST_P(TwoEditorWindowsTest, ClosingOneLeavesNoWindowOfItAndTheOtherTakingClicksTimersAndRedraws)
{
    constexpr int kCycles = static_cast<int>(std::size(kHostWindowCloses));
    const std::string name = nameOf(GetParam());
    const bool closingOpenedFirst = GetParam() == ClosingEditor::OpenedFirst;
    rig = std::make_unique<test::ControllerRig>();
    // A plug frame that resizes its own window, whichever editor it serves later.
    plugFrame = Steinberg::owned(new host::HostPlugFrame(
        *runLoop, [w = window.get()](int32_t width, int32_t height) { return w->resize(width, height); }));
    HostedEditor staying; // its window, loop, plug frame and instance are the fixture's
    staying.plugFrameReferences = referencesOf(plugFrame);
    HostedEditor other;   // the one to close
    other.rig = std::make_unique<test::ControllerRig>();
    ASSERT_NO_FATAL_FAILURE(openWindow(other));
    auto runBoth = [&](std::chrono::milliseconds duration) {
        for (auto spent = 0ms; spent < duration; spent += 10ms) {
            runLoop->runFor(5ms);
            other.runLoop->runFor(5ms);
        }
    };
    if (closingOpenedFirst) {
        ASSERT_NO_FATAL_FAILURE(attach(other));
        staying.editor = attachTo(*rig, plugFrame, *window, staying.view);
    } else {
        staying.editor = attachTo(*rig, plugFrame, *window, staying.view);
        ASSERT_NO_FATAL_FAILURE(attach(other));
    }
    ASSERT_NE(staying.editor, nullptr);
    bool otherOpenedFirst = closingOpenedFirst;
    runBoth(500ms);

    std::string leftBehind;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const HostWindowClose& hostClose = kHostWindowCloses[cycle];
        SCOPED_TRACE("close " + std::to_string(cycle + 1) + ": the host " + hostClose.name);
        if (otherOpenedFirst != closingOpenedFirst) {
            changePlaces(other, staying);
            otherOpenedFirst = !otherOpenedFirst;
        }
        const xcb_window_t closed = windowOf(*other.editor);
        ASSERT_NE(closed, 0u);
        EXPECT_EQ(editorWindows(other).size(), 2u);

        other.window->handsBackEmbeddedWindows = hostClose.handsBackEmbeddedWindows;
        if (hostClose.beforeTheView)
            other.window.reset();
        EXPECT_EQ(other.view->removed(), Steinberg::kResultOk);
        other.view->setFrame(nullptr);
        other.view = nullptr;
        other.editor = nullptr;
        other.window.reset();
        // That host ends the window's loop now: nothing of either editor may be left on it.
        EXPECT_EQ(other.runLoop->eventHandlerCount(), 0u);
        EXPECT_EQ(other.runLoop->timerCount(), 0u);
        EXPECT_EQ(referencesOf(other.plugFrame), other.plugFrameReferences);
        other.plugFrame = nullptr;
        other.runLoop = nullptr;
        runLoop->runFor(300ms);

        // Nothing of the closed editor stays on the display, wherever the host put it.
        EXPECT_FALSE(windowExists(window->connection, closed)) << "the closed editor's window is still there";
        const std::vector<xcb_window_t> left = editorWindows(other);
        leftBehind += std::to_string(static_cast<int>(left.size()) - 1) + " ";
        EXPECT_EQ(left, std::vector<xcb_window_t>{windowOf(*staying.editor)});

        // Clicks: a note segment edits its parameter.
        const bool dWasOn = rig->value(ParameterId::EnableC + 2) > 0.5;
        rig->clearRecords();
        clickRingPosition(2);
        EXPECT_EQ(rig->value(ParameterId::EnableC + 2) > 0.5, !dWasOn);
        EXPECT_EQ(rig->handler->edits.empty() ? std::string() : rig->handler->edits.front(), "b102");

        // Timers and redraws: a value changed behind the editor's back shows on the segment, and
        // the segment's pixels on screen change with it.
        const std::string shot = "editor_two_windows_" + name + "_" + std::to_string(cycle + 1);
        NoteSegment* segment = staying.editor->segment(5);
        const VSTGUI::CRect box = segment->getViewSize();
        const test::Image before = window->screenshot(shot + "_before", 540, 328);
        const float shown = segment->getValue();
        rig->set(ParameterId::EnableC + 5, shown > 0.5f ? 0.0 : 1.0);
        runUntil([&] { return segment->getValue() != shown; }, 2000ms);
        EXPECT_NE(segment->getValue(), shown) << "the editor's timer did not run";
        runLoop->runFor(200ms);
        const test::Image after = window->screenshot(shot + "_after", 540, 328);
        ASSERT_EQ(before.width, 540u);
        ASSERT_EQ(after.width, 540u);
        int repainted = 0;
        for (auto y = static_cast<uint32_t>(box.top); y < static_cast<uint32_t>(box.bottom); ++y)
            for (auto x = static_cast<uint32_t>(box.left); x < static_cast<uint32_t>(box.right); ++x)
                repainted += test::near(before.at(x, y), after.at(x, y), 6) ? 0 : 1;
        EXPECT_GT(repainted, 0) << "the segment was not redrawn";

        // The closed instance opens its editor again, in a new host window.
        if (cycle + 1 < kCycles) {
            ASSERT_NO_FATAL_FAILURE(openWindow(other));
            ASSERT_NO_FATAL_FAILURE(attach(other));
            otherOpenedFirst = false;
            runBoth(500ms);
        }
    }
    std::printf("%s: windows left behind by the closed editor after each close: %s\n", name.c_str(),
                leftBehind.c_str());

    // The last editor to close leaves nothing on its loop and gives the toolkit its run loop back.
    EXPECT_EQ(staying.view->removed(), Steinberg::kResultOk);
    staying.view->setFrame(nullptr);
    runLoop->runFor(50ms);
    EXPECT_EQ(runLoop->timerCount(), 0u);
    EXPECT_EQ(runLoop->eventHandlerCount(), 0u);
    EXPECT_EQ(VSTGUI::getPlatformFactory().asLinuxFactory()->getRunLoop(), nullptr);
    EXPECT_TRUE(editorWindows(other).empty());
}

INSTANTIATE_TEST_SUITE_P(, TwoEditorWindowsTest,
                         ::testing::Values(ClosingEditor::OpenedFirst, ClosingEditor::OpenedLater),
                         [](const ::testing::TestParamInfo<ClosingEditor>& info) { return nameOf(info.param); });

#ifdef RVL_BUNDLE_PATH
// A host window without a run loop of its own: the bundle's editor must take the run loop that
// the host gave the factory.
class PlainPlugFrame : public Steinberg::FObject, public Steinberg::IPlugFrame {
public:
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* rect) override
    {
        return view->onSize(rect) == Steinberg::kResultOk ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }
    OBJ_METHODS(PlainPlugFrame, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(Steinberg::IPlugFrame)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// Loads the built bundle as a host would and reaches the editor through public interfaces only,
// without the rig used by the other tests.
TEST_F(EditorWindowTest, BundleEditorRunsOnTheFactoryHostContextsRunLoop)
{
    std::string error;
    // Declared ahead of the objects created from it, so it is destroyed after them; their code
    // lives in the loaded bundle.
    auto module = VST3::Hosting::Module::create(RVL_BUNDLE_PATH, error);
    ASSERT_NE(module, nullptr) << error;
    // The one object that offers the bundle a run loop. It goes both to the factory and to the
    // controller's initialize().
    auto context = Steinberg::owned(new host::RunLoopHostContext(*runLoop));
    const auto& factory = module->getFactory();
    auto* hostContext = static_cast<Steinberg::Vst::IHostApplication*>(context.get());
    factory.setHostContext(hostContext);
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
    // The factory lists all classes of the bundle, so the controller is picked by its category and
    // created by its class id.
    for (const auto& info : factory.classInfos())
        if (info.category() == kVstComponentControllerClass)
            controller = factory.createInstance<Steinberg::Vst::IEditController>(info.ID());
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(controller->initialize(hostContext), Steinberg::kResultOk);
    // Takes the place of the other side of the connection, so that messages from the controller
    // have somewhere to go.
    auto peer = Steinberg::owned(new plugin::testing::MessageRecorder());
    Steinberg::FUnknownPtr<Steinberg::Vst::IConnectionPoint> connection(controller);
    ASSERT_TRUE(connection);
    connection->connect(peer);
    auto handler = Steinberg::owned(new test::EditRecorder());
    controller->setComponentHandler(handler);

    const size_t handlersBefore = runLoop->eventHandlerCount();
    const size_t timersBefore = runLoop->timerCount();
    {
        Steinberg::IPtr<Steinberg::IPlugView> view = Steinberg::owned(controller->createView("editor"));
        ASSERT_NE(view, nullptr);
        auto frame = Steinberg::owned(new PlainPlugFrame());
        view->setFrame(frame);
        ASSERT_EQ(view->attached(parent(), Steinberg::kPlatformTypeX11EmbedWindowID), Steinberg::kResultOk);
        window->mapEmbeddedWindows();
        // The plug frame offers no run loop, so a timer on this one shows that the editor took the
        // loop from the host context.
        EXPECT_GT(runLoop->timerCount(), timersBefore);
        runLoop->runFor(500ms);
        window->screenshot("editor_window_bundle", 540, 328);

        const bool wasOn = controller->getParamNormalized(ParameterId::EnableC + 5) > 0.5;
        clickRingPosition(5);
        EXPECT_EQ(controller->getParamNormalized(ParameterId::EnableC + 5) > 0.5, !wasOn);
        // Has to be fatal, because front() on an empty list is undefined.
        ASSERT_FALSE(handler->edits.empty());
        EXPECT_EQ(handler->edits.front(), "b105");

        Steinberg::FUnknownPtr<Steinberg::Vst::IParameterFinder> finder(view);
        ASSERT_TRUE(finder);
        Steinberg::Vst::ParamID id = 0;
        EXPECT_EQ(finder->findParameter(300, 240, id), Steinberg::kResultOk);
        EXPECT_EQ(id, ParameterId::MinimumDuration);
        clickAt(484, 240); // MORE
        // While the About page is open, the same point must no longer yield the parameter beneath
        // it; after Escape it must again.
        EXPECT_EQ(finder->findParameter(300, 240, id), Steinberg::kResultFalse);
        xdotool({"key", "Escape"});
        EXPECT_EQ(finder->findParameter(300, 240, id), Steinberg::kResultOk);

        EXPECT_EQ(view->removed(), Steinberg::kResultOk);
        view->setFrame(nullptr);
        runLoop->runFor(100ms);
        // The frame is still alive at this point, so the counts show that removal itself
        // unregistered everything.
        EXPECT_EQ(runLoop->timerCount(), timersBefore);
        EXPECT_EQ(runLoop->eventHandlerCount(), handlersBefore);
    }
    // Undoes the set-up before the controller is let go: first the handler, then the connection,
    // then terminate(). The last reference is dropped while the module is still loaded.
    controller->setComponentHandler(nullptr);
    connection->disconnect(peer);
    controller->terminate();
    controller = nullptr;
}
#endif

} // namespace
} // namespace rvl::plugin
