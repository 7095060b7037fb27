/*
 * Finds running virtual machines and container engines by process name, estimates what memory each
 * could give back, and moves that memory on request. Detection walks the process table, matches
 * names against a fixed table, then asks balloon discovery about the QEMU entries and stores the
 * devices found under the machine's id. A later reclaim or release runs on the work queue and
 * looks the device up by that same id, so detection or an explicit registration has to come first
 * for the balloon path to be taken. Without a device, reclaiming falls back to trimming container
 * page cache or to pinning the process, while release is refused. The device map is shared between
 * callers and queued work under one mutex, which is let go before a device is asked to do
 * anything.
 */
#include "Subsystems/VMBalloonManager.h"

#include "Models/Utf8Text.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace corvane {

namespace {

// One row of the name table. The needle has to be lower case, since it is compared with a
// lower-cased name, and the vmType text is also what detection compares to pick out QEMU machines.
struct Needle {
    std::string_view needle;
    std::string_view vmType;
    bool containerEngine = false; // its memory is its containers' page cache
};

// Tested in order; the first needle found at the start of a word of the lower-cased name decides.
// Podman has no daemon: each running container has its monitor, conmon.
constexpr std::array<Needle, 8> kNeedles{{
    {"docker", "Docker Desktop / Backend", true},
    {"podman", "Podman Containers", true},
    {"conmon", "Podman Containers", true},
    {"orbstack", "OrbStack Linux VM"},
    {"lima", "Lima Linux VM"},
    {"qemu", "QEMU Virtual Machine"},
    {"tart", "Tart Virtualization VM"},
    {"virtualization", "Apple VZ Virtual Machine"},
}};

// A word starts at the beginning of the name or after a character that is neither a letter nor a digit,
// so "qemu-system-x86_64" and "com.docker.backend" match while "restartd" and "climate" do not.
bool startsAWord(std::string_view lower, std::size_t position) {
    // Position is a byte offset into lower, as returned by find, so the character before it may be
    // several bytes long and has to be decoded rather than read as one char.
    if (position == 0) return true;
    const char* begin = lower.data();
    const char* previous = g_utf8_find_prev_char(begin, begin + position);
    if (previous == nullptr) return true;
    const gunichar character = g_utf8_get_char_validated(previous, static_cast<gssize>(begin + position - previous));
    // The two values are GLib's results for an invalid and for an incomplete sequence. Such bytes
    // are no letter or digit, so they count as a word boundary.
    if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) return true;
    return !g_unichar_isalnum(character);
}

bool containsAtWordStart(std::string_view lower, std::string_view needle) {
    // A hit inside a word does not end the search: in "restart-tart" the hit at 3 follows an "s"
    // and is passed over, and the one at 8 follows "-" and matches. Stepping by one byte also
    // finds overlapping hits.
    for (auto at = lower.find(needle); at != std::string_view::npos; at = lower.find(needle, at + 1)) {
        if (startsAWord(lower, at)) return true;
    }
    return false;
}

// The first needle of the table found at a word start of the lower-cased name, or null. Names of plain
// ASCII, nearly all of them, are lower-cased in place without the Unicode tables.
const Needle* matchingNeedle(std::string_view raw) {
    // Both buffers are declared out here because lower is a view into one of them and has to stay
    // valid through the search below.
    char ascii[64];
    std::string folded;
    std::string_view lower;
    // An ASCII name longer than the 64-byte buffer takes the Unicode path too; that costs more
    // time but gives the same match.
    const bool plain = raw.size() <= sizeof ascii &&
                       std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain) {
        std::transform(raw.begin(), raw.end(), ascii,
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        lower = std::string_view(ascii, raw.size());
    } else {
        // The name is made valid UTF-8 before folding, as a process name may hold arbitrary bytes.
        folded = lowercasedUtf8(makeValidUtf8(raw));
        lower = folded;
    }
    // Table order decides, not position in the name: "qemu-docker" matches the docker row because
    // that row is tried first. The pointer returned is into the constant table, so callers may
    // keep it.
    for (const Needle& needle : kNeedles) {
        if (containsAtWordStart(lower, needle.needle)) return &needle;
    }
    return nullptr;
}

constexpr double kBytesPerMB = 1048576.0;
// Has to stay equal to the vmType of the qemu row; if the two differ, no process is handed to
// balloon discovery.
constexpr std::string_view kQemuType = "QEMU Virtual Machine";
// Estimate used when no guest reading is at hand: a footprint of 1000 MB is shown as 400 MB
// reclaimable.
constexpr double kReclaimableShare = 0.4;

// Converts to bytes, clamped to what 64 bits hold. The test written as !(bytes > 0) also sends NaN
// to 0, which bytes <= 0 would let through to an undefined conversion.
std::uint64_t toBytes(double megabytes) {
    const double bytes = megabytes * 1024.0 * 1024.0;
    // Records built by hand may hold anything; keep the conversion defined.
    if (!(bytes > 0)) return 0;
    // As a double this literal rounds up to 2^64, so every value that gets past the test fits the
    // integer type.
    if (bytes >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(bytes);
}

} // namespace

// What queued work needs, kept apart from the engine so that work can hold a weak reference and
// outlive the engine without touching it. The mutex covers the map, not the devices, which are
// used after it is released.
struct VMBalloonManagerEngine::State {
    std::shared_ptr<ThreadSchedulerEngine> scheduler;
    std::shared_ptr<ContainerMemory> containers;
    std::mutex mutex; // guards devices
    std::map<std::string, std::shared_ptr<MemoryBalloonDevice>> devices;
};

// Gives a queue that runs each piece of work on its own detached thread, so two pieces may run at
// once and in either order.
VMBalloonManagerEngine::WorkQueue VMBalloonManagerEngine::globalBackgroundQueue() {
    return [](std::function<void()> work) {
        // The work sits behind a shared pointer so that this function still has it when the thread
        // cannot be started; moved straight into the thread's lambda, it would be lost with the
        // failed construction. In that case it runs on the caller's thread, so callers must not
        // hold the state mutex while queueing.
        auto shared = std::make_shared<std::function<void()>>(std::move(work));
        try {
            std::thread([shared] { (*shared)(); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: run it here rather than lose a completion someone waits for.
            (*shared)();
        }
    };
}

// Processes, scheduler, balloons and containers may each be null: detection then lists nothing, or
// the step that needs the missing one is skipped. The queue is called without a check.
VMBalloonManagerEngine::VMBalloonManagerEngine(std::shared_ptr<ProcessTable> processes,
                                               std::shared_ptr<ThreadSchedulerEngine> scheduler, WorkQueue queue,
                                               std::shared_ptr<BalloonDiscovery> balloons,
                                               std::shared_ptr<ContainerMemory> containers)
    : processes_(std::move(processes)), balloons_(std::move(balloons)), queue_(std::move(queue)),
      state_(std::make_shared<State>()) {
    state_->scheduler = std::move(scheduler);
    state_->containers = std::move(containers);
}

VMBalloonManagerEngine::~VMBalloonManagerEngine() = default;

// Gives the size the machine should shrink to, never above its actual size, so callers can
// subtract the result from actualBytes without wrapping. A guest report takes precedence over the
// footprint estimate held in vm.
std::uint64_t VMBalloonManagerEngine::reclamationTarget(const DetectedVirtualMachine& vm,
                                                        const BalloonReading& reading) {
    const std::uint64_t actual = reading.actualBytes;
    // With an actual size of 10000 MB, a margin of 1000 MB and 3000 MB available, 2000 MB are
    // spare and the target is 8000 MB. The margin is a tenth of the actual size or
    // kGuestMarginBytes, whichever is larger. Where available does not exceed the margin, spare is
    // 0 and the target equals the actual size.
    if (reading.guest) {
        // What the guest could hand out without swapping, less a margin it keeps for itself.
        const std::uint64_t margin = std::max(kGuestMarginBytes, actual / 10);
        const std::uint64_t available = reading.guest->availableBytes;
        const std::uint64_t spare = std::min(available > margin ? available - margin : 0, actual);
        return actual - spare;
    }
    const std::uint64_t footprint = toBytes(vm.memoryFootprintMB);
    const std::uint64_t reclaimable = toBytes(vm.balloonReclaimableMB);
    // Without a guest report, a footprint of 1000 MB with 400 MB reclaimable gives 600 MB. The
    // comparison keeps the unsigned subtraction from wrapping.
    const std::uint64_t target = reclaimable < footprint ? footprint - reclaimable : footprint;
    return std::min(target, actual);
}

// Builds the list in two passes: names and footprints first, then balloon readings for the QEMU
// entries in one discovery call. Besides returning the list it fills the device registry that the
// reclaim and release calls use.
std::vector<DetectedVirtualMachine> VMBalloonManagerEngine::detectRunningVMs() {
    std::vector<DetectedVirtualMachine> machines;
    // The same walk may already have served the footprint scan of this refresh.
    const auto listed = processes_ ? processes_->snapshot() : nullptr;
    if (!listed) return machines;
    std::vector<Pid> qemuMachines;
    for (const ProcessEntry& entry : *listed) {
        const Pid pid = entry.pid;
        if (pid <= 0) continue;
        // A process that exits between the listing and its reads is simply not there.
        if (!entry.name || entry.name->empty()) continue;
        const Needle* match = matchingNeedle(*entry.name);
        if (match == nullptr) continue;
        const std::string name = makeValidUtf8(*entry.name);
        double footprintMB = 0;
        // When usage cannot be read the machine is still listed, with a footprint and an estimate
        // of 0.
        if (auto usage = exactUsage(*processes_, entry)) {
            footprintMB = static_cast<double>(usage->physicalFootprintBytes) / kBytesPerMB;
        }
        if (match->vmType == kQemuType) qemuMachines.push_back(pid);
        machines.push_back({pid, name, std::string(match->vmType), footprintMB, footprintMB * kReclaimableShare});
    }
    if (balloons_ && !qemuMachines.empty()) {
        for (const DiscoveredBalloon& found : balloons_->discover(qemuMachines)) {
            auto vm = std::find_if(machines.begin(), machines.end(), [&](const auto& m) { return m.pid == found.pid; });
            // Discovery results are matched back by pid; one without a listed machine or without a
            // device is dropped.
            if (vm == machines.end() || !found.device) continue;
            // Registered before the reading is checked, so a machine whose balloon cannot be read
            // just now still takes the balloon path later and gets that path's failure text.
            registerBalloonDevice(vm->id(), found.device);
            const BalloonReading reading = found.device->read(false);
            if (!reading.ok()) continue;
            vm->balloon = DetectedVirtualMachine::Balloon{static_cast<double>(reading.actualBytes) / kBytesPerMB,
                                                          static_cast<double>(reading.fullBytes) / kBytesPerMB};
            // A guest report replaces the 40 percent estimate with the amount a reclaim would aim
            // for, for example 10000 - 8000 = 2000 MB. Without one the estimate stays.
            if (reading.guest) {
                vm->balloonReclaimableMB =
                    static_cast<double>(reading.actualBytes - reclamationTarget(*vm, reading)) / kBytesPerMB;
            }
        }
    }
    return machines;
}

namespace {

// Rounds down to whole units of 2^20 bytes, so anything below one of them prints as 0.
std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20); }

// The balloon path: the target from what the guest reports, then the size it really settled on.
OperationResult inflate(MemoryBalloonDevice& device, const DetectedVirtualMachine& vm) {
    // Success is judged by the sizes before and after the move, not by the target asked for. A
    // fresh reading is taken here because the vm record may date from an earlier detection.
    const std::string failed = "Failed to reclaim RAM from VM " + vm.name + ": ";
    const BalloonReading reading = device.read(true);
    if (!reading.ok()) return OperationResult::refused(failed + reading.failure + ".");
    const std::uint64_t target = VMBalloonManagerEngine::reclamationTarget(vm, reading);
    // Less than 1 MB to gain is refused before the device is touched: a target of 4095.5 MB
    // against 4096 MB stops here, while 4095 MB goes on.
    if (target + (1 << 20) > reading.actualBytes) {
        return OperationResult::refused(
            failed + "the guest has no memory to spare (it has " + megabytes(reading.actualBytes) + " MB" +
            (reading.guest ? ", of which " + megabytes(reading.guest->availableBytes) + " MB available" : "") + ").");
    }
    const BalloonMove move = device.setTargetVirtualMachineMemorySize(target);
    // A guest that grew or stayed the same counts as having given 0. The move's own failure is
    // looked at only then, so a move that freed part of the amount and then failed is still
    // reported as done.
    const std::uint64_t given = move.afterBytes < move.beforeBytes ? move.beforeBytes - move.afterBytes : 0;
    if (given == 0) {
        if (!move.ok()) return OperationResult::refused(failed + move.failure + ".");
        return OperationResult::refused(
            failed + "the guest did not inflate its balloon (is its virtio_balloon driver loaded?).");
    }
    return OperationResult::done("Inflated virtio-balloon to reclaim " + megabytes(given) + " MB without reboot!");
}

// Asks for the full size in one step. A partial return counts as done, and the message gives the
// amount measured.
OperationResult deflate(MemoryBalloonDevice& device, const DetectedVirtualMachine& vm) {
    const std::string failed = "Failed to give memory back to VM " + vm.name + ": ";
    const BalloonReading reading = device.read(false);
    if (!reading.ok()) return OperationResult::refused(failed + reading.failure + ".");
    if (reading.fullBytes == 0) return OperationResult::refused(failed + "its full memory size is unknown.");
    // Within 1 MB of the full size there is nothing worth moving, and this is reported as done
    // rather than refused.
    if (reading.actualBytes + (1 << 20) > reading.fullBytes) {
        return OperationResult::done("VM " + vm.name + " already has all its " + megabytes(reading.fullBytes) + " MB.");
    }
    const BalloonMove move = device.setTargetVirtualMachineMemorySize(reading.fullBytes);
    const std::uint64_t given = move.afterBytes > move.beforeBytes ? move.afterBytes - move.beforeBytes : 0;
    if (given == 0) {
        if (!move.ok()) return OperationResult::refused(failed + move.failure + ".");
        return OperationResult::refused(failed + "the guest did not deflate its balloon.");
    }
    return OperationResult::done("Deflated virtio-balloon: gave " + megabytes(given) + " MB back to VM " + vm.name +
                                 ".");
}

} // namespace

// Returns once the work is queued; the outcome arrives through completion, on whatever thread the
// queue uses. The vm record is captured by value, so the caller's copy may go away meanwhile.
// Three paths are tried in order: a registered balloon device, a container engine's page cache,
// then pinning the process.
void VMBalloonManagerEngine::triggerLiveReclamation(const DetectedVirtualMachine& vm, Completion completion) {
    std::weak_ptr<State> weak = state_;
    queue_([weak, vm, completion = std::move(completion)]() {
        // Work that starts after the engine is destroyed ends here without calling completion.
        // Once locked, the state stays alive until this work finishes, even if the engine goes
        // away.
        auto state = weak.lock();
        if (!state) return;
        std::shared_ptr<MemoryBalloonDevice> device;
        {
            std::lock_guard lock(state->mutex);
            // Copying the shared pointer keeps the device alive after the lock is released, even
            // if another registration replaces it in the map. A null entry counts as no device.
            if (auto it = state->devices.find(vm.id()); it != state->devices.end()) device = it->second;
        }
        if (device) {
            // The device waits for the guest; the registry stays free meanwhile.
            OperationResult outcome = inflate(*device, vm);
            if (completion) completion(std::move(outcome));
            // A balloon failure is final: the page cache and pinning paths are not tried after it.
            return;
        }
        // A container engine's memory is its containers' page cache; reclaiming it never stops,
        // prunes or deletes a container, an image or a volume.
        const Needle* engineNeedle = matchingNeedle(vm.name);
        // The engine flag is looked up again from the name, since the vm record carries the type
        // text but not the flag. A container engine with no ContainerMemory given goes on to the
        // pinning path.
        if (state->containers && engineNeedle != nullptr && engineNeedle->containerEngine) {
            const ContainerTrim trim = state->containers->trimPageCache();
            if (completion) {
                if (!trim.ok()) {
                    completion(OperationResult::refused("Failed to reclaim RAM from VM " + vm.name + ": " +
                                                        trim.failure + "."));
                } else {
                    completion(OperationResult::done("Trimmed the page cache of " + std::to_string(trim.containers) +
                                                     (trim.containers == 1 ? " container" : " containers") +
                                                     ", freeing " + megabytes(trim.freedBytes) + " MB."));
                }
            }
            return;
        }
        // Every other machine is only moved to the background.
        if (state->scheduler) state->scheduler->pinToECores(vm.pid);
        if (completion) {
            completion(OperationResult::done("Applied Darwin Background QoS to VM PID " + std::to_string(vm.pid) +
                                             " to compact dirty memory."));
        }
    });
}

// Queued like reclamation, with the same copying and lifetime rules. It has no fallback: without a
// registered device the request is refused, as page cache trimming and pinning have no counterpart
// here.
void VMBalloonManagerEngine::triggerBalloonRelease(const DetectedVirtualMachine& vm, Completion completion) {
    std::weak_ptr<State> weak = state_;
    queue_([weak, vm, completion = std::move(completion)]() {
        auto state = weak.lock();
        if (!state) return;
        std::shared_ptr<MemoryBalloonDevice> device;
        {
            std::lock_guard lock(state->mutex);
            if (auto it = state->devices.find(vm.id()); it != state->devices.end()) device = it->second;
        }
        OperationResult outcome = device ? deflate(*device, vm)
                                         : OperationResult::refused("Failed to give memory back to VM " + vm.name +
                                                                    ": no balloon device was found for it.");
        if (completion) completion(std::move(outcome));
    });
}

// A later registration under the same id replaces the earlier device. Work already running on the
// old one keeps its own reference and finishes with it.
void VMBalloonManagerEngine::registerBalloonDevice(const std::string& id, std::shared_ptr<MemoryBalloonDevice> device) {
    std::lock_guard lock(state_->mutex);
    state_->devices[id] = std::move(device);
}

// Runs on the caller's thread, not on the queue, and blocks for as long as the device takes. The
// size is passed on as given, without the clamping done by reclamationTarget. True means a device
// was registered and asked, not that the guest reached the size.
bool VMBalloonManagerEngine::reclaimGuestRAM(const std::string& id, std::uint64_t targetMemorySizeBytes) {
    std::shared_ptr<MemoryBalloonDevice> device;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->devices.find(id);
        if (it == state_->devices.end() || !it->second) return false;
        // The reference is copied out so that the call below runs without the lock, leaving the
        // registry usable by other threads during a slow move.
        device = it->second;
    }
    device->setTargetVirtualMachineMemorySize(targetMemorySizeBytes);
    return true;
}

} // namespace corvane
