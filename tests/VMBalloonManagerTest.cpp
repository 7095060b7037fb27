/*
 * Drives the engine that finds virtual machines in a process table and takes memory from them or
 * gives it back, using fakes for processes, balloons, discovery and containers. A test builds a
 * table or a machine record, triggers the work, runs the queue and then compares the completion's
 * message with what the fakes recorded. A machine with a registered balloon gets a new memory
 * target; container engines can have their page cache trimmed; otherwise the process is moved to
 * background priority. The last test runs the command that prints one line per machine.
 */
#include "CLI/VMCommands.h"
#include "Subsystems/VMBalloonManager.h"

#include "fakes/FakeProcessControl.h"
#include "fakes/FakeProcessTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

using namespace corvane;
using corvane::testing::FakeProcessControl;
using corvane::testing::FakeProcessTable;

namespace {

constexpr std::uint64_t kMB = 1048576;
// Far above the kernel's pid limit, so nothing here can ever reach a real process.
constexpr Pid kUnrealPid = 2'000'000'000;

// Holds submitted work until the test runs it.
struct ManualQueue {
    std::vector<std::function<void()>> pending;
    // The returned function keeps a pointer to this object, so the queue must stay in place and
    // outlive its last use by an engine. The tests declare it before the engine for that reason.
    VMBalloonManagerEngine::WorkQueue queue() {
        return [this](std::function<void()> work) { pending.push_back(std::move(work)); };
    }
    // The list is moved out before it is run, so work that submits more work appends to a fresh
    // list instead of invalidating this loop. Such additions wait for the next call.
    void runAll() {
        auto work = std::move(pending);
        pending.clear();
        for (auto& w : work) w();
    }
};

// A balloon whose guest goes the given share of the way to each target; reads and moves can fail.
class RecordingBalloon final : public MemoryBalloonDevice {
public:
    // Targets are kept in bytes in the order they came; an empty list proves that the engine
    // refused before touching the guest.
    std::vector<std::uint64_t> targets;
    std::vector<bool> askedGuest;
    // The fields are the error text (empty when the read succeeded), the guest's present size, its
    // full size and, in some cases, the guest's own memory report.
    BalloonReading reading{"", 1000 * kMB, 1000 * kMB};
    double share = 1.0;
    std::string moveFailure;

    // Records whether the caller wanted the guest asked for a report; the answer is the same
    // either way.
    BalloonReading read(bool askGuest) override {
        askedGuest.push_back(askGuest);
        return reading;
    }
    // Moves from the present size toward the target by the given share: from 1000 MB toward 600 MB
    // with share 0.25 the guest ends at 900 MB. The sum is done in doubles because the difference
    // is negative when memory is taken, which unsigned arithmetic would wrap. A set failure text
    // does not stop the move, so a partial move that ends in an error can be played.
    BalloonMove setTargetVirtualMachineMemorySize(std::uint64_t bytes) override {
        targets.push_back(bytes);
        const double before = static_cast<double>(reading.actualBytes);
        const auto after = static_cast<std::uint64_t>(before + (static_cast<double>(bytes) - before) * share);
        // Built before the reading is overwritten, so it carries the size before the move as well
        // as the one after.
        BalloonMove move{moveFailure, reading.actualBytes, after};
        reading.actualBytes = after;
        return move;
    }
};

// A real scheduler on a recording control: no process is touched.
std::shared_ptr<ThreadSchedulerEngine> inertScheduler(std::shared_ptr<FakeProcessControl> control = nullptr) {
    // Callers that do not inspect priority changes pass nothing and get a private recorder; the
    // others keep their own pointer to read the calls back.
    if (!control) control = std::make_shared<FakeProcessControl>();
    return std::make_shared<ThreadSchedulerEngine>(std::move(control));
}

// The count tells a completion that never ran from one that ran twice, which a plain success flag
// would hide.
struct Outcome {
    int calls = 0;
    bool success = false;
    std::string message;
};

// The completion writes through a reference, so the outcome has to outlive any queued work that
// holds it.
VMBalloonManagerEngine::Completion recordInto(Outcome& outcome) {
    return [&outcome](OperationResult result) {
        ++outcome.calls;
        outcome.success = result.success;
        outcome.message = std::move(result.message);
    };
}

} // namespace

TEST(VMBalloonManager, DetectionNeedlesAtWordStartsInTableOrder) {
    struct Case {
        const char* name;
        const char* vmType; // null: not a machine
    };
    // Matching ignores case and accepts a needle only where a word begins: "restartd" contains
    // "tart" and "climate" contains "lima", but a letter stands before each. When several needles
    // fit, the one earlier in the engine's table wins, wherever it stands in the name.
    const Case cases[] = {
        {"com.docker.backend", "Docker Desktop / Backend"},
        {"docker-desktop", "Docker Desktop / Backend"},
        {"Docker-qemu-helper", "Docker Desktop / Backend"}, // docker is tested before qemu
        {"qemu-docker", "Docker Desktop / Backend"},        // order of the table, not of the name
        {"conmon", "Podman Containers"},
        {"podman", "Podman Containers"},
        {"docker-podman", "Docker Desktop / Backend"},
        {"OrbStack Helper", "OrbStack Linux VM"},
        {"limactl", "Lima Linux VM"},
        {"qemu-system-x86_64", "QEMU Virtual Machine"},
        {"QEMU", "QEMU Virtual Machine"},
        {"xqemu qemu", "QEMU Virtual Machine"}, // the second occurrence starts a word
        {"my_tart", "Tart Virtualization VM"},  // an underscore ends a word
        {"tart", "Tart Virtualization VM"},
        {"com.apple.Virtualization.VirtualMachine", "Apple VZ Virtual Machine"},
        {"\xC2\xB7lima", "Lima Linux VM"}, // a middle dot is not a letter
        {"restartd", nullptr},
        {"climate", nullptr},
        {"startplasma-x11", nullptr},
        {"kstart", nullptr},
        {"2qemu", nullptr},        // a digit is part of the word
        {"\xC3\xA9qemu", nullptr}, // so is a letter outside ASCII
        {"bash", nullptr},
        {"virtual", nullptr},
        {"ORB-stack", nullptr},
    };
    auto table = std::make_shared<FakeProcessTable>();
    Pid pid = 100;
    // Pids count up from 100 in case order, so the first machine found must have pid 100. The same
    // footprint everywhere keeps the size checks simple.
    for (const Case& c : cases) table->add(pid++, c.name, 1000 * kMB);
    VMBalloonManagerEngine engine(table, inertScheduler());
    const auto machines = engine.detectRunningVMs();

    std::vector<std::pair<std::string, std::string>> expected;
    for (const Case& c : cases) {
        // Cases with a null type are left out here, so a false match shows up as a wrong size
        // before any element is compared.
        if (c.vmType) expected.emplace_back(c.name, c.vmType);
    }
    ASSERT_EQ(machines.size(), expected.size());
    for (std::size_t i = 0; i < machines.size(); ++i) {
        EXPECT_EQ(machines[i].name, expected[i].first); // not lower-cased, table order kept
        EXPECT_EQ(machines[i].vmType, expected[i].second) << machines[i].name;
        EXPECT_DOUBLE_EQ(machines[i].memoryFootprintMB, 1000.0);
        // The estimate without a balloon is 40 percent of the footprint: 1000 MB gives 400 MB.
        EXPECT_DOUBLE_EQ(machines[i].balloonReclaimableMB, 400.0);
    }
    EXPECT_EQ(machines.front().pid, 100);
}

// Of the seven processes listed, three come back. One without a readable name, one with an empty
// name and those with pid zero or below are skipped, while a machine with unreadable usage is
// kept.
TEST(VMBalloonManager, UnreadableProcessesAndEmptyTables) {
    auto table = std::make_shared<FakeProcessTable>();
    table->add(5, "qemu-a", 512 * kMB);
    table->pids->push_back(6); // exited between listing and reading: no name
    table->add(7, "qemu-b", 0);
    table->usages.erase(7); // usage unreadable: listed with 0 MB
    table->pids->push_back(0);
    table->pids->push_back(-3);
    // Both bad pids are given names that would match, so it is the pid and not a missing name that
    // rules them out.
    table->names[0] = "qemu-zero";
    table->names[-3] = "qemu-negative";
    table->add(8, "", 0);
    table->add(9, "qemu-\xFF", 3 * kMB / 2);
    VMBalloonManagerEngine engine(table, inertScheduler());
    const auto machines = engine.detectRunningVMs();
    ASSERT_EQ(machines.size(), 3u);
    EXPECT_EQ(machines[0].pid, 5);
    EXPECT_DOUBLE_EQ(machines[0].memoryFootprintMB, 512.0);
    EXPECT_DOUBLE_EQ(machines[0].balloonReclaimableMB, 204.8);
    EXPECT_EQ(machines[1].pid, 7);
    EXPECT_DOUBLE_EQ(machines[1].memoryFootprintMB, 0.0);
    EXPECT_DOUBLE_EQ(machines[1].balloonReclaimableMB, 0.0);
    // The invalid byte in the name comes back as U+FFFD, so the reported name is valid UTF-8 and
    // can differ from the one in the table.
    EXPECT_EQ(machines[2].name, "qemu-\xEF\xBF\xBD");
    EXPECT_DOUBLE_EQ(machines[2].memoryFootprintMB, 1.5);

    auto failing = std::make_shared<FakeProcessTable>();
    // Here the listing itself fails, as opposed to the empty table checked next; both yield no
    // machines.
    failing->pids.reset();
    EXPECT_TRUE(VMBalloonManagerEngine(failing, inertScheduler()).detectRunningVMs().empty());
    EXPECT_TRUE(
        VMBalloonManagerEngine(std::make_shared<FakeProcessTable>(), inertScheduler()).detectRunningVMs().empty());
}

TEST(VMBalloonManager, ReclamationPaths) {
    struct Case {
        const char* what;
        DetectedVirtualMachine vm;
        bool registered;
        std::optional<std::uint64_t> balloonTarget;
        std::string message;
    };
    // The machine fields are pid, name, type, footprint and reclaimable estimate, the last two in
    // MB. No container trimmer is given to the engine here, so Docker ends on the background path
    // like the others.
    const Case cases[] = {
        {"registered balloon",
         {4242, "qemu-system-aarch64", "QEMU Virtual Machine", 1000, 400},
         true,
         (1000 - 400) * kMB,
         "Inflated virtio-balloon to reclaim 400 MB without reboot!"},
        {"docker takes the background path",
         {kUnrealPid, "com.docker.backend", "Docker Desktop / Backend", 2000, 800},
         false,
         std::nullopt,
         "Applied Darwin Background QoS to VM PID 2000000000 to compact dirty memory."},
        {"DOCKER in capitals too",
         {kUnrealPid + 1, "DOCKER", "Docker Desktop / Backend", 10, 4},
         false,
         std::nullopt,
         "Applied Darwin Background QoS to VM PID 2000000001 to compact dirty memory."},
        {"other machines",
         {kUnrealPid + 2, "limactl", "Lima Linux VM", 10, 4},
         false,
         std::nullopt,
         "Applied Darwin Background QoS to VM PID 2000000002 to compact dirty memory."},
        {"device registered under another id",
         {kUnrealPid + 3, "qemu-system-aarch64", "QEMU Virtual Machine", 10, 4},
         false,
         std::nullopt,
         "Applied Darwin Background QoS to VM PID 2000000003 to compact dirty memory."},
    };
    for (const Case& c : cases) {
        ManualQueue queue;
        auto control = std::make_shared<FakeProcessControl>();
        VMBalloonManagerEngine engine(std::make_shared<FakeProcessTable>(), inertScheduler(control), queue.queue());
        auto balloon = std::make_shared<RecordingBalloon>();
        // In the unregistered cases a device still exists, but under an id that belongs to no
        // machine in the table. It must get no target, which shows that devices are looked up by
        // id and not by machine type.
        engine.registerBalloonDevice(c.registered ? c.vm.id() : "qemu-system-aarch64-1", balloon);
        Outcome outcome;
        engine.triggerLiveReclamation(c.vm, recordInto(outcome));
        EXPECT_EQ(outcome.calls, 0) << c.what << ": ran before the queue did";
        ASSERT_EQ(queue.pending.size(), 1u);
        queue.runAll();
        EXPECT_EQ(outcome.calls, 1) << c.what;
        EXPECT_TRUE(outcome.success) << c.what;
        EXPECT_EQ(outcome.message, c.message) << c.what;
        // The two ways exclude each other: a ballooned machine gets one target and no priority
        // change, any other gets one background call for its own pid and no target.
        const auto pinned = control->priorityCalls();
        if (c.balloonTarget) {
            EXPECT_EQ(balloon->targets, std::vector<std::uint64_t>{*c.balloonTarget}) << c.what;
            EXPECT_TRUE(pinned.empty()) << c.what;
        } else {
            EXPECT_TRUE(balloon->targets.empty()) << c.what;
            ASSERT_EQ(pinned.size(), 1u) << c.what;
            EXPECT_EQ(pinned[0].pid, c.vm.pid) << c.what;
            EXPECT_TRUE(pinned[0].background) << c.what;
        }
    }
}

// With a guest report, the engine takes what is available less a margin: 400 MB available less 64
// leaves 336 for a 512 MB guest, and 6000 less 800 leaves 5200 for an 8000 MB one. Without a
// report it aims at footprint minus estimate, here 1000 - 400 = 600 MB.
TEST(VMBalloonManager, BalloonTargetsSpareTheGuestAndMessagesGiveWhatMoved) {
    struct Case {
        const char* what;
        BalloonReading reading;
        double share; // of the way to the target the guest goes
        std::string moveFailure;
        std::optional<std::uint64_t> target;
        bool success;
        std::string message;
    };
    const DetectedVirtualMachine vm{4242, "qemu-system-x86", "QEMU Virtual Machine", 1000, 400};
    const std::string failed = "Failed to reclaim RAM from VM qemu-system-x86: ";
    // A guest already at 512 MB gets no target of 600 MB, since that would hand memory over
    // instead of taking it. What moved decides the result: any amount taken counts as success even
    // if the move ended in an error. With nothing moved, the error text is given if there is one,
    // otherwise the hint about the driver.
    const Case cases[] = {
        {"no guest report: the footprint less the estimate",
         {"", 1000 * kMB, 1000 * kMB},
         1.0,
         "",
         600 * kMB,
         true,
         "Inflated virtio-balloon to reclaim 400 MB without reboot!"},
        {"no guest report, the guest already below that",
         {"", 512 * kMB, 1000 * kMB},
         1.0,
         "",
         std::nullopt,
         false,
         failed + "the guest has no memory to spare (it has 512 MB)."},
        {"guest report: what it uses plus the margin",
         {"", 512 * kMB, 512 * kMB, GuestMemoryReport{480 * kMB, 400 * kMB}},
         1.0,
         "",
         (512 - 336) * kMB,
         true,
         "Inflated virtio-balloon to reclaim 336 MB without reboot!"},
        {"a tenth of a big guest is the margin",
         {"", 8000 * kMB, 8000 * kMB, GuestMemoryReport{7900 * kMB, 6000 * kMB}},
         1.0,
         "",
         2800 * kMB,
         true,
         "Inflated virtio-balloon to reclaim 5200 MB without reboot!"},
        {"guest report with nothing beyond the margin",
         {"", 512 * kMB, 512 * kMB, GuestMemoryReport{480 * kMB, 60 * kMB}},
         1.0,
         "",
         std::nullopt,
         false,
         failed + "the guest has no memory to spare (it has 512 MB, of which 60 MB available)."},
        {"the message gives what really moved",
         {"", 1000 * kMB, 1000 * kMB},
         0.5,
         "",
         600 * kMB,
         true,
         "Inflated virtio-balloon to reclaim 200 MB without reboot!"},
        {"nothing moved: no driver",
         {"", 1000 * kMB, 1000 * kMB},
         0.0,
         "",
         600 * kMB,
         false,
         failed + "the guest did not inflate its balloon (is its virtio_balloon driver loaded?)."},
        {"lost the socket after a part: what moved is still true",
         {"", 1000 * kMB, 1000 * kMB},
         0.25,
         "QEMU closed its QMP socket",
         600 * kMB,
         true,
         "Inflated virtio-balloon to reclaim 100 MB without reboot!"},
        {"lost the socket before anything moved",
         {"", 1000 * kMB, 1000 * kMB},
         0.0,
         "QEMU closed its QMP socket",
         600 * kMB,
         false,
         failed + "QEMU closed its QMP socket."},
        {"no balloon device",
         {"the machine has no balloon device"},
         1.0,
         "",
         std::nullopt,
         false,
         failed + "the machine has no balloon device."},
    };
    for (const Case& c : cases) {
        ManualQueue queue;
        auto control = std::make_shared<FakeProcessControl>();
        VMBalloonManagerEngine engine(std::make_shared<FakeProcessTable>(), inertScheduler(control), queue.queue());
        auto balloon = std::make_shared<RecordingBalloon>();
        balloon->reading = c.reading;
        balloon->share = c.share;
        balloon->moveFailure = c.moveFailure;
        engine.registerBalloonDevice(vm.id(), balloon);
        Outcome outcome;
        engine.triggerLiveReclamation(vm, recordInto(outcome));
        queue.runAll();
        ASSERT_EQ(outcome.calls, 1) << c.what;
        EXPECT_EQ(outcome.success, c.success) << c.what;
        EXPECT_EQ(outcome.message, c.message) << c.what;
        // One read, with the guest asked, is expected in every case, including those where no
        // target follows.
        EXPECT_EQ(balloon->askedGuest, std::vector<bool>{true}) << c.what << ": the guest is asked before the target";
        if (c.target) {
            EXPECT_EQ(balloon->targets, std::vector<std::uint64_t>{*c.target}) << c.what;
        } else {
            EXPECT_TRUE(balloon->targets.empty()) << c.what;
        }
        EXPECT_TRUE(control->priorityCalls().empty()) << c.what << ": a ballooned machine is not reprioritised";
    }
}

// Release aims at the full size given by the reading. From 176 MB to 512 MB gives back 336; at
// half share a guest at 112 MB reaches 312, so 200 is reported.
TEST(VMBalloonManager, GivingMemoryBackEmptiesTheBalloon) {
    struct Case {
        const char* what;
        bool registered;
        BalloonReading reading;
        double share;
        std::optional<std::uint64_t> target;
        bool success;
        std::string message;
    };
    // The footprint and estimate here appear in no expected target or message: release depends on
    // the balloon reading alone.
    const DetectedVirtualMachine vm{4242, "qemu-system-x86", "QEMU Virtual Machine", 300, 120};
    const std::string failed = "Failed to give memory back to VM qemu-system-x86: ";
    // A guest that is already whole is a success although no target is sent. A full size of zero
    // means unknown and fails, because there would be no target to aim at.
    const Case cases[] = {
        {"ballooned guest",
         true,
         {"", 176 * kMB, 512 * kMB},
         1.0,
         512 * kMB,
         true,
         "Deflated virtio-balloon: gave 336 MB back to VM qemu-system-x86."},
        {"part of the way",
         true,
         {"", 112 * kMB, 512 * kMB},
         0.5,
         512 * kMB,
         true,
         "Deflated virtio-balloon: gave 200 MB back to VM qemu-system-x86."},
        {"already whole",
         true,
         {"", 512 * kMB, 512 * kMB},
         1.0,
         std::nullopt,
         true,
         "VM qemu-system-x86 already has all its 512 MB."},
        {"full size unknown",
         true,
         {"", 176 * kMB, 0},
         1.0,
         std::nullopt,
         false,
         failed + "its full memory size is unknown."},
        {"the guest does not deflate",
         true,
         {"", 176 * kMB, 512 * kMB},
         0.0,
         512 * kMB,
         false,
         failed + "the guest did not deflate its balloon."},
        {"socket silent",
         true,
         {"its QMP socket /run/q.sock did not greet (another client may hold it) within 2 s"},
         1.0,
         std::nullopt,
         false,
         failed + "its QMP socket /run/q.sock did not greet (another client may hold it) within 2 s."},
        {"no device", false, {}, 1.0, std::nullopt, false, failed + "no balloon device was found for it."},
    };
    for (const Case& c : cases) {
        ManualQueue queue;
        VMBalloonManagerEngine engine(std::make_shared<FakeProcessTable>(), inertScheduler(), queue.queue());
        auto balloon = std::make_shared<RecordingBalloon>();
        balloon->reading = c.reading;
        balloon->share = c.share;
        // The balloon is made even for the case without a device, so the check that it received no
        // target can still run.
        if (c.registered) engine.registerBalloonDevice(vm.id(), balloon);
        Outcome outcome;
        engine.triggerBalloonRelease(vm, recordInto(outcome));
        EXPECT_EQ(outcome.calls, 0) << c.what << ": ran before the queue did";
        queue.runAll();
        ASSERT_EQ(outcome.calls, 1) << c.what;
        EXPECT_EQ(outcome.success, c.success) << c.what;
        EXPECT_EQ(outcome.message, c.message) << c.what;
        if (c.target) {
            EXPECT_EQ(balloon->targets, std::vector<std::uint64_t>{*c.target}) << c.what;
        } else {
            EXPECT_TRUE(balloon->targets.empty()) << c.what;
        }
    }
}

TEST(VMBalloonManager, DetectionRegistersFoundBalloonsAndShowsThem) {
    struct FoundBalloons final : BalloonDiscovery {
        // Keeps one list of pids per call, so the test sees both how often discovery was asked and
        // for which machines.
        std::vector<std::vector<Pid>> asked;
        std::vector<DiscoveredBalloon> found;
        std::vector<DiscoveredBalloon> discover(const std::vector<Pid>& machines) override {
            asked.push_back(machines);
            return found;
        }
    };
    auto table = std::make_shared<FakeProcessTable>();
    table->add(kUnrealPid, "qemu-system-x86", 600 * kMB);
    table->add(kUnrealPid + 1, "limactl", 100 * kMB);
    table->add(kUnrealPid + 2, "qemu-system-arm", 300 * kMB);
    table->add(kUnrealPid + 3, "qemu-img", 50 * kMB);
    auto reporting = std::make_shared<RecordingBalloon>();
    reporting->reading = {"", 512 * kMB, 1024 * kMB, GuestMemoryReport{480 * kMB, 400 * kMB}};
    auto silent = std::make_shared<RecordingBalloon>();
    // This device is found but its reading fails. Its machine is then shown without a balloon and
    // with the 40 percent estimate, 120 of 300 MB.
    silent->reading = {"its QMP socket q.sock did not greet (another client may hold it) within 0.5 s"};
    auto discovery = std::make_shared<FoundBalloons>();
    discovery->found = {{kUnrealPid, reporting}, {kUnrealPid + 2, silent}};
    ManualQueue queue;
    VMBalloonManagerEngine engine(table, inertScheduler(), queue.queue(), discovery);

    const auto machines = engine.detectRunningVMs();
    ASSERT_EQ(machines.size(), 4u);
    // The Lima machine at the second pid is left out of the request. The qemu-img process is
    // included by its name, although discovery finds nothing for it.
    EXPECT_EQ(discovery->asked, (std::vector<std::vector<Pid>>{{kUnrealPid, kUnrealPid + 2, kUnrealPid + 3}}))
        << "only QEMU machines are looked for";
    ASSERT_TRUE(machines[0].balloon.has_value());
    EXPECT_DOUBLE_EQ(machines[0].balloon->guestMemoryMB, 512);
    EXPECT_DOUBLE_EQ(machines[0].balloon->fullMemoryMB, 1024);
    // The guest has 400 MB available and 64 MB is kept back as margin, giving 336; 40 percent of
    // the 600 MB footprint would have been 240.
    EXPECT_DOUBLE_EQ(machines[0].balloonReclaimableMB, 336) << "what the guest can spare, not a share of the footprint";
    EXPECT_EQ(reporting->askedGuest, std::vector<bool>{false}) << "a scan does not switch the guest's reports on";
    EXPECT_FALSE(machines[2].balloon.has_value()) << "an unreadable balloon shows none";
    EXPECT_DOUBLE_EQ(machines[2].balloonReclaimableMB, 300 * 0.4);
    EXPECT_FALSE(machines[1].balloon.has_value());

    // Both found devices are registered under their machines' ids; the one without a device is not.
    EXPECT_TRUE(engine.reclaimGuestRAM(machines[0].id(), 300 * kMB));
    // A device whose reading failed stays registered and can still be given a target.
    EXPECT_TRUE(engine.reclaimGuestRAM(machines[2].id(), 100 * kMB));
    EXPECT_FALSE(engine.reclaimGuestRAM(machines[3].id(), 10 * kMB));
    // The amount passed is the size the guest should end at, not the amount to take away: 300 MB
    // arrives unchanged as the target.
    EXPECT_EQ(reporting->targets, std::vector<std::uint64_t>{300 * kMB});

    // Nothing QEMU-like: discovery is not asked at all.
    auto plain = std::make_shared<FakeProcessTable>();
    plain->add(kUnrealPid, "limactl", 100 * kMB);
    auto idle = std::make_shared<FoundBalloons>();
    VMBalloonManagerEngine other(plain, inertScheduler(), queue.queue(), idle);
    EXPECT_EQ(other.detectRunningVMs().size(), 1u);
    EXPECT_TRUE(idle->asked.empty());
}

TEST(VMBalloonManager, DockerTrimsItsContainersPageCacheAndDeletesNothing) {
    struct ScriptedContainers final : ContainerMemory {
        // Set by the case before the engine runs; its fields are the error text, the number of
        // containers trimmed and the bytes freed.
        ContainerTrim trim;
        int calls = 0;
        ContainerTrim trimPageCache() override {
            ++calls;
            return trim;
        }
    };
    struct Case {
        const char* what;
        DetectedVirtualMachine vm;
        ContainerTrim trim;
        int trims;
        bool success;
        std::string message;
    };
    // Docker and Podman machines go to the trimmer, the Lima machine does not. Freed bytes are
    // shown in whole MB, rounded down: 5 MB and 7 bytes reads as 5 MB. An error text from the
    // trimmer becomes the reason in the failure message.
    const Case cases[] = {
        {"two containers",
         {kUnrealPid, "dockerd", "Docker Desktop / Backend", 80, 32},
         {"", 2, 300 * kMB},
         1,
         true,
         "Trimmed the page cache of 2 containers, freeing 300 MB."},
        {"one",
         {kUnrealPid, "com.docker.backend", "Docker Desktop / Backend", 80, 32},
         {"", 1, 5 * kMB + 7},
         1,
         true,
         "Trimmed the page cache of 1 container, freeing 5 MB."},
        {"none running",
         {kUnrealPid, "dockerd", "Docker Desktop / Backend", 80, 32},
         {"no running container's memory group was found"},
         1,
         false,
         "Failed to reclaim RAM from VM dockerd: no running container's memory group was found."},
        {"not root",
         {kUnrealPid, "dockerd", "Docker Desktop / Backend", 80, 32},
         {"no permission to trim containers' memory groups (it needs root)"},
         1,
         false,
         "Failed to reclaim RAM from VM dockerd: no permission to trim containers' memory groups (it needs root)."},
        {"podman's container monitor",
         {kUnrealPid, "conmon", "Podman Containers", 8, 3},
         {"", 1, 64 * kMB},
         1,
         true,
         "Trimmed the page cache of 1 container, freeing 64 MB."},
        {"not docker",
         {kUnrealPid, "limactl", "Lima Linux VM", 80, 32},
         {},
         0,
         true,
         "Applied Darwin Background QoS to VM PID 2000000000 to compact dirty memory."},
    };
    for (const Case& c : cases) {
        ManualQueue queue;
        auto control = std::make_shared<FakeProcessControl>();
        auto containers = std::make_shared<ScriptedContainers>();
        containers->trim = c.trim;
        // No discovery is passed and no balloon is registered, so the choice is between trimming
        // and background priority alone.
        VMBalloonManagerEngine engine(std::make_shared<FakeProcessTable>(), inertScheduler(control), queue.queue(),
                                      nullptr, containers);
        Outcome outcome;
        engine.triggerLiveReclamation(c.vm, recordInto(outcome));
        queue.runAll();
        ASSERT_EQ(outcome.calls, 1) << c.what;
        EXPECT_EQ(containers->calls, c.trims) << c.what;
        EXPECT_EQ(outcome.success, c.success) << c.what;
        EXPECT_EQ(outcome.message, c.message) << c.what;
        // A failed trim does not fall back to background priority: the cases that fail also expect
        // no priority call.
        EXPECT_EQ(control->priorityCalls().size(), c.trims ? 0u : 1u) << c.what;
    }
}

// The return value tells whether a device is registered under the id. A second registration under
// the same id takes the place of the first, which keeps the target it had already received and
// gets no more.
TEST(VMBalloonManager, BalloonRegistry) {
    VMBalloonManagerEngine engine(std::make_shared<FakeProcessTable>(), inertScheduler());
    auto first = std::make_shared<RecordingBalloon>();
    auto second = std::make_shared<RecordingBalloon>();
    EXPECT_FALSE(engine.reclaimGuestRAM("vm-1", 5));
    engine.registerBalloonDevice("vm-1", first);
    EXPECT_TRUE(engine.reclaimGuestRAM("vm-1", 5));
    engine.registerBalloonDevice("vm-1", second); // replaces
    EXPECT_TRUE(engine.reclaimGuestRAM("vm-1", 7));
    EXPECT_FALSE(engine.reclaimGuestRAM("vm-2", 9));
    EXPECT_EQ(first->targets, std::vector<std::uint64_t>{5});
    EXPECT_EQ(second->targets, std::vector<std::uint64_t>{7});
}

// The engine is destroyed while its work is still queued. Running that work later must neither
// touch the engine nor call the completion, so a caller cannot count on a completion once the
// engine is gone.
TEST(VMBalloonManager, QueuedWorkOutlivingTheEngineDoesNothing) {
    ManualQueue queue;
    Outcome outcome;
    {
        VMBalloonManagerEngine engine(std::make_shared<FakeProcessTable>(), inertScheduler(), queue.queue());
        engine.triggerLiveReclamation({kUnrealPid, "qemu", "QEMU Virtual Machine", 1, 0.4}, recordInto(outcome));
    }
    queue.runAll();
    EXPECT_EQ(outcome.calls, 0);
}

TEST(VMBalloonManager, CompletionRunsOnABackgroundThread) {
    // No queue is passed, so this is the engine's own way of running work, which must not use the
    // calling thread.
    VMBalloonManagerEngine engine(std::make_shared<FakeProcessTable>(), inertScheduler());
    std::promise<std::pair<std::thread::id, std::string>> done;
    engine.triggerLiveReclamation({kUnrealPid, "tart", "Tart Virtualization VM", 8, 3.2},
                                  [&done](OperationResult outcome) {
                                      done.set_value({std::this_thread::get_id(), std::move(outcome.message)});
                                  });
    auto future = done.get_future();
    // The wait is bounded so that a lost completion fails the test instead of hanging it. The
    // future may be taken after the trigger because the promise keeps a value that was set
    // earlier.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto [thread, message] = future.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(message, "Applied Darwin Background QoS to VM PID 2000000000 to compact dirty memory.");
}

TEST(ReclaimVMsCommand, OneLinePerMachineInDetectionOrder) {
    auto table = std::make_shared<FakeProcessTable>();
    table->add(kUnrealPid, "qemu-system-x86_64", 100 * kMB);
    table->add(kUnrealPid + 1, "limactl", 100 * kMB);
    table->add(kUnrealPid + 2, "com.docker.vmnetd", 100 * kMB);
    table->add(kUnrealPid + 3, "bash", 100 * kMB);
    // Later work finishes sooner: only waiting for each completion keeps the lines in order.
    std::atomic<int> submitted{0};
    std::vector<std::thread> workers;
    std::mutex workersMutex;
    // The three machines get delays of 60, 40 and 20 ms. If all were submitted at once, the last
    // would finish first and the lines would come out reversed. The counter is atomic and the
    // thread list locked, so submitting from several threads would also work.
    auto staggered = [&](std::function<void()> work) {
        const int delayMs = 60 - 20 * submitted++;
        std::lock_guard lock(workersMutex);
        workers.emplace_back([work = std::move(work), delayMs] {
            // The delay reaches zero at the fourth submission and would turn negative after it,
            // hence the lower bound.
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs > 0 ? delayMs : 0));
            work();
        });
    };
    VMBalloonManagerEngine engine(table, inertScheduler(), staggered);
    std::ostringstream out;
    reclaimDetectedVMs(engine, out);
    // A thread still joinable when the vector is destroyed would end the program, so the join has
    // to come before the test returns.
    for (auto& worker : workers) worker.join();
    // The "bash" process is no machine and gets no line. The Docker process reports background
    // priority because this engine has no container trimmer.
    EXPECT_EQ(out.str(),
              "VM [qemu-system-x86_64 PID 2000000000]: Applied Darwin Background QoS to VM PID 2000000000 to compact "
              "dirty memory.\n"
              "VM [limactl PID 2000000001]: Applied Darwin Background QoS to VM PID 2000000001 to compact dirty "
              "memory.\n"
              "VM [com.docker.vmnetd PID 2000000002]: Applied Darwin Background QoS to VM PID 2000000002 to compact "
              "dirty memory.\n");

    // With no machines the command still prints a line, so empty output cannot be mistaken for a
    // command that did not run.
    std::ostringstream none;
    VMBalloonManagerEngine empty(std::make_shared<FakeProcessTable>(), inertScheduler());
    reclaimDetectedVMs(empty, none);
    EXPECT_EQ(none.str(), "No running VMs detected.\n");
}
