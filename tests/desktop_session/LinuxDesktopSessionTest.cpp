// The desktop's processes found from real display sockets: each server here is a child the test starts
// (a Unix socket server standing in for a Wayland compositor, Xvfb, and X clients that take the window
// manager's and the compositor's places), and the pid found must be that child's.
#include "ChildProcess.h"
#include "Engine/CorvaneEngine.h"
#include "Platform/linux/LinuxDesktopSession.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Subsystems/ThreadScheduler.h"
#include "fakes/EngineParts.h"
#include "fakes/FakeEnvironment.h"
#include "fakes/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using testing::ChildProcess;
using ::testing::UnorderedElementsAre;

const std::string kHelpers = CORVANE_DESKTOP_SESSION_HELPER_DIR;

// A socket server child, listening once this returns.
std::unique_ptr<ChildProcess> listeningOn(const std::string& path) {
    auto server = std::make_unique<ChildProcess>(std::vector<std::string>{kHelpers + "/unix_socket_server", path});
    EXPECT_EQ(server->readLine(), "listening") << path;
    return server;
}

TEST(LinuxDesktopSession, TheWaylandSocketsPeerIsTheProcessListeningOnIt) {
    testing::TempTree runtime;
    const std::string socket = (runtime.root() / "wayland-7").string();
    auto server = listeningOn(socket);
    EXPECT_EQ(LinuxDesktopSession::socketPeer(socket), server->pid());

    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        bool found;
    };
    const Case cases[] = {
        {"named in the runtime folder",
         {{"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", runtime.root().string()}},
         true},
        {"an absolute path", {{"WAYLAND_DISPLAY", socket}}, true},
        {"a name without a runtime folder", {{"WAYLAND_DISPLAY", "wayland-7"}}, false},
        {"no server on that name",
         {{"WAYLAND_DISPLAY", "wayland-8"}, {"XDG_RUNTIME_DIR", runtime.root().string()}},
         false},
        {"no display at all", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto environment = std::make_shared<testing::FakeEnvironment>();
        environment->variables = c.variables;
        const auto found = LinuxDesktopSession(environment).desktopProcesses();
        if (c.found)
            EXPECT_THAT(found, ::testing::ElementsAre(server->pid()));
        else
            EXPECT_TRUE(found.empty());
    }

    // A server that handed its socket to a child: the peer is the one that began listening, the holder is
    // the child; both count.
    const std::string handedOff = (runtime.root() / "wayland-9").string();
    ChildProcess handing({kHelpers + "/unix_socket_server", handedOff, "hand-off"});
    const auto said = handing.readLine();
    ASSERT_TRUE(said && said->rfind("listening ", 0) == 0);
    const Pid holder = std::stoi(said->substr(10));
    auto environment = std::make_shared<testing::FakeEnvironment>();
    environment->variables = {{"WAYLAND_DISPLAY", handedOff}};
    EXPECT_THAT(LinuxDesktopSession(environment).desktopProcesses(), UnorderedElementsAre(handing.pid(), holder));

    // An abstract name, as X servers use beside their file.
    const std::string abstract = "@corvane-desktop-session-test-" + std::to_string(getpid());
    auto abstractServer = listeningOn(abstract);
    EXPECT_EQ(LinuxDesktopSession::socketPeer(abstract), abstractServer->pid());
    // Once the server is gone, its socket file names nobody.
    kill(server->pid(), SIGKILL);
    server->wait();
    EXPECT_EQ(LinuxDesktopSession::socketPeer(socket), std::nullopt);
}

TEST(LinuxDesktopSession, OnlyLocalXDisplaysHaveASocketToAsk) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {":0", "/tmp/.X11-unix/X0"},
        {":12.1", "/tmp/.X11-unix/X12"},
        {"unix:3", "/tmp/.X11-unix/X3"},
        {"unix/:4", "/tmp/.X11-unix/X4"},
        {"localhost:10.0", std::nullopt},
        {"server.example:0", std::nullopt},
        {":", std::nullopt},
        {":x", std::nullopt},
        {"", std::nullopt},
        {":1x", std::nullopt},
    };
    for (const auto& [display, socket] : cases) EXPECT_EQ(LinuxDesktopSession::xSocketPath(display), socket) << display;
}

// Xvfb on a display it picks itself; ended with SIGTERM so it removes its socket and lock file.
class OwnXServer {
public:
    OwnXServer() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "64x64x24"});
        if (auto number = server_->readLine(std::chrono::seconds(30))) display_ = ":" + *number;
    }
    ~OwnXServer() {
        if (server_ && server_->started()) {
            kill(server_->pid(), SIGTERM);
            server_->wait();
        }
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    const std::string& display() const { return display_; }
    Pid pid() const { return server_->pid(); }

    // An X client of ours in the given role, ready once this returns.
    std::unique_ptr<ChildProcess> client(const std::string& role) const {
        auto child = std::make_unique<ChildProcess>(std::vector<std::string>{kHelpers + "/x11_manager_stand_in", role},
                                                    std::map<std::string, std::string>{{"DISPLAY", display_}});
        EXPECT_EQ(child->readLine(), "ready") << role;
        return child;
    }

private:
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

TEST(LinuxDesktopSession, OnXTheServerTheWindowManagerAndTheCompositorAreFound) {
    OwnXServer x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb (package xvfb) is not installed or did not start";
    auto environment = std::make_shared<testing::FakeEnvironment>();
    environment->variables = {{"DISPLAY", x.display()}};
    LinuxDesktopSession session(environment);
    // Xvfb runs its keymap compiler through a shell that inherits the listening socket for a moment, so
    // what is found is read again until it settles (a process wrongly found for good still fails).
    const auto settled = [&session](std::vector<Pid> expected) {
        std::vector<Pid> found;
        for (int attempt = 0; attempt < 100; ++attempt) {
            found = session.desktopProcesses();
            if (std::is_permutation(found.begin(), found.end(), expected.begin(), expected.end())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return found;
    };
    EXPECT_THAT(settled({x.pid()}), UnorderedElementsAre(x.pid()));

    const auto manager = x.client("manager");
    EXPECT_THAT(settled({x.pid(), manager->pid()}), UnorderedElementsAre(x.pid(), manager->pid()));
    const auto compositor = x.client("compositor");
    EXPECT_THAT(settled({x.pid(), manager->pid(), compositor->pid()}),
                UnorderedElementsAre(x.pid(), manager->pid(), compositor->pid()));
    // A check window that does not name itself is a leftover: nobody is taken for the manager.
    const auto stale = x.client("stale");
    EXPECT_THAT(settled({x.pid(), compositor->pid()}), UnorderedElementsAre(x.pid(), compositor->pid()));

    // With a Wayland compositor beside it (Xwayland's case), both servers count.
    testing::TempTree runtime;
    auto wayland = listeningOn((runtime.root() / "wayland-1").string());
    environment->variables["WAYLAND_DISPLAY"] = (runtime.root() / "wayland-1").string();
    EXPECT_THAT(settled({wayland->pid(), x.pid(), compositor->pid()}),
                UnorderedElementsAre(wayland->pid(), x.pid(), compositor->pid()));
}

// Road Warrior on the real scheduler, over a list of the test's own processes headed by the X server, its
// window manager and this test itself: the next five are pinned, those three keep their priority.
TEST(LinuxDesktopSession, RoadWarriorPinsNeitherTheServerNorTheManagerNorUs) {
    OwnXServer x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb (package xvfb) is not installed or did not start";
    const auto manager = x.client("manager");
    std::vector<std::unique_ptr<ChildProcess>> others;
    for (int i = 0; i < 6; ++i)
        others.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sleep", "60"}));

    testing::EngineParts parts;
    parts.platform->processes = {
        {.pid = x.pid(), .name = "Xvfb"}, {.pid = manager->pid(), .name = "manager"}, {.pid = getpid(), .name = "us"}};
    for (const auto& other : others) parts.platform->processes.push_back({.pid = other->pid(), .name = "sleep"});
    auto environment = std::make_shared<testing::FakeEnvironment>();
    environment->variables = {{"DISPLAY", x.display()}};
    auto scheduler = std::make_shared<ThreadSchedulerEngine>(std::make_shared<LinuxProcessControl>(), nullptr, nullptr,
                                                             std::make_shared<LinuxDesktopSession>(environment));
    Services services = parts.services();
    services.scheduler = [scheduler]() -> ThreadScheduler& { return *scheduler; };
    auto engine = CorvaneEngine::create(services);

    engine->applyPreset(CorvanePreset::roadWarrior);
    auto idle = [](Pid pid) { return sched_getscheduler(pid) == SCHED_IDLE; };
    EXPECT_FALSE(idle(x.pid()));
    EXPECT_FALSE(idle(manager->pid()));
    EXPECT_FALSE(idle(getpid()));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(idle(others[i]->pid())) << i;
    EXPECT_FALSE(idle(others[5]->pid())); // five, no more
    EXPECT_TRUE(engine->presetFailures().empty()) << engine->statusMessage();

    // From the threads tab the user may still pin the server.
    engine->pinToECores(x.pid());
    EXPECT_TRUE(idle(x.pid()));
    EXPECT_EQ(engine->statusMessage(), "Pinned Xvfb (PID " + std::to_string(x.pid()) + ") to E-Cores.");
}

} // namespace
} // namespace corvane
