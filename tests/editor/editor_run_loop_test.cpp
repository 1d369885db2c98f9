// The editors' run loop between VSTGUI and hosts that give every plug-in window a run loop of its
// own: what VSTGUI registers must stay on a loop that still runs when one editor leaves.

#include "editor/editor_run_loop.h"

#include "support/offscreen.h"
#include "tools/host/editor_host.h"
#include "tools/host/run_loop.h"

#include "vstgui/lib/platform/linux/linuxfactory.h"
#include "vstgui/lib/platform/platformfactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include <fcntl.h>
#include <unistd.h>

namespace rvl::plugin {
namespace {

using namespace std::chrono_literals;

// What VSTGUI's display connection and its timers would be: counts what reaches it.
struct CountingHandler : VSTGUI::IEventHandler, VSTGUI::ITimerHandler {
    explicit CountingHandler(int readEnd) : fd(readEnd) {}
    void onEvent() override
    {
        char byte = 0;
        while (::read(fd, &byte, 1) == 1)
            ++events;
    }
    void onTimer() override { ++ticks; }
    int fd;
    int events = 0;
    int ticks = 0;
};

// One host window: its own run loop and the plug frame that offers it.
struct HostSide {
    Steinberg::IPtr<host::RunLoop> loop = Steinberg::owned(new host::RunLoop());
    Steinberg::IPtr<Steinberg::IPlugFrame> plugFrame =
        Steinberg::owned(static_cast<Steinberg::IPlugFrame*>(new host::HostPlugFrame(*loop, nullptr)));
};

struct LeavingCase {
    const char* name;
    bool firstLeaves; // the editor that entered first, whose loop carries the registrations
};
void PrintTo(const LeavingCase& row, std::ostream* out) { *out << row.name; }

class EditorRunLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::startToolkit();
        factory = VSTGUI::getPlatformFactory().asLinuxFactory();
        ASSERT_NE(factory, nullptr);
        ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
    }
    void TearDown() override
    {
        ::close(pipe[0]);
        ::close(pipe[1]);
    }

    const VSTGUI::LinuxFactory* factory = nullptr;
    int pipe[2] = {-1, -1};
};

class EditorRunLoopLeavingTest : public EditorRunLoopTest, public ::testing::WithParamInterface<LeavingCase> {};

TEST_P(EditorRunLoopLeavingTest, RegistrationsMoveToTheRemainingEditorsLoop)
{
    HostSide first;
    HostSide second;
    VSTGUI::IRunLoop* firstTicket = EditorRunLoop::enter(*factory, first.plugFrame);
    VSTGUI::IRunLoop* secondTicket = EditorRunLoop::enter(*factory, second.plugFrame);
    ASSERT_NE(firstTicket, nullptr);
    ASSERT_NE(secondTicket, nullptr);
    EditorRunLoop* loop = EditorRunLoop::current();
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(factory->getRunLoop().get(), loop);

    CountingHandler handler(pipe[0]);
    ASSERT_TRUE(loop->registerEventHandler(pipe[0], &handler));
    ASSERT_TRUE(loop->registerTimer(5, &handler));

    const bool firstLeaves = GetParam().firstLeaves;
    HostSide& leaving = firstLeaves ? first : second;
    HostSide& staying = firstLeaves ? second : first;
    EditorRunLoop::leave(*factory, firstLeaves ? firstTicket : secondTicket);
    EXPECT_EQ(leaving.loop->eventHandlerCount(), 0u);
    EXPECT_EQ(leaving.loop->timerCount(), 0u);
    EXPECT_EQ(staying.loop->eventHandlerCount(), 1u);
    EXPECT_EQ(staying.loop->timerCount(), 1u);

    // Only the remaining window's loop runs from now on.
    EXPECT_EQ(::write(pipe[1], "x", 1), 1);
    staying.loop->runFor(30ms);
    EXPECT_EQ(handler.events, 1);
    EXPECT_GT(handler.ticks, 0);

    EXPECT_TRUE(loop->unregisterTimer(&handler));
    EXPECT_TRUE(loop->unregisterEventHandler(&handler));
    EXPECT_EQ(staying.loop->eventHandlerCount(), 0u);
    EXPECT_EQ(staying.loop->timerCount(), 0u);
    EditorRunLoop::leave(*factory, firstLeaves ? secondTicket : firstTicket);
    EXPECT_EQ(EditorRunLoop::current(), nullptr);
    EXPECT_EQ(factory->getRunLoop(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(, EditorRunLoopLeavingTest,
                         ::testing::Values(LeavingCase{"FirstToEnterLeaves", true},
                                           LeavingCase{"LaterToEnterLeaves", false}),
                         [](const ::testing::TestParamInfo<LeavingCase>& info) { return info.param.name; });

// A host that gives the factory one run loop for all windows keeps everything on it, and gets it
// back when the last editor leaves.
TEST_F(EditorRunLoopTest, EditorsShareTheLoopTheHostGaveTheFactory)
{
    HostSide shared;
    const VSTGUI::SharedPointer<VSTGUI::IRunLoop> hostLoop = EditorRunLoop::fromHost(shared.plugFrame);
    factory->setRunLoop(hostLoop);
    HostSide first;
    HostSide second;
    VSTGUI::IRunLoop* firstTicket = EditorRunLoop::enter(*factory, first.plugFrame);
    VSTGUI::IRunLoop* secondTicket = EditorRunLoop::enter(*factory, second.plugFrame);
    EXPECT_EQ(firstTicket, hostLoop.get());
    EXPECT_EQ(secondTicket, hostLoop.get());

    CountingHandler handler(pipe[0]);
    ASSERT_TRUE(EditorRunLoop::current()->registerTimer(5, &handler));
    EditorRunLoop::leave(*factory, firstTicket);
    EXPECT_EQ(shared.loop->timerCount(), 1u);
    EXPECT_EQ(first.loop->timerCount() + second.loop->timerCount(), 0u);
    EXPECT_TRUE(EditorRunLoop::current()->unregisterTimer(&handler));
    EditorRunLoop::leave(*factory, secondTicket);
    EXPECT_EQ(factory->getRunLoop(), hostLoop);
    factory->setRunLoop(nullptr);
}

} // namespace
} // namespace rvl::plugin
