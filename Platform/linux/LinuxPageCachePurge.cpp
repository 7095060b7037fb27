/*
 * Empties the page cache and reports how much was cached before and after. purge() takes one of
 * three routes: root drops the system's cache itself; a user asks the privileged helper, and where
 * that is absent or fails, reclaims from the user's own cgroups. The root route has no fallback.
 * Both figures are the system-wide Cached value of meminfo, so the activity of other processes
 * moves them too.
 */
#include "Platform/linux/LinuxPageCachePurge.h"

#include "Platform/linux/CgroupMemory.h"
#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace corvane {

namespace {

// The colon must follow the field at once, so a longer key that merely begins with it does not
// match. "Cached:  2048 kB" gives 2048 * 1024 = 2097152 bytes.
std::optional<std::uint64_t> kilobyteField(std::string_view meminfo, std::string_view field) {
    std::optional<std::uint64_t> value;
    forEachLine(meminfo, [&](std::string_view line) {
        if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':') return;
        auto rest = trim(line.substr(field.size() + 1));
        if (rest.ends_with("kB")) rest = trim(rest.substr(0, rest.size() - 2));
        if (auto kb = parseUInt64(rest)) value = *kb * 1024;
    });
    return value;
}

} // namespace

LinuxPageCachePurge::LinuxPageCachePurge(bool asRoot, HelperDrop helper, Roots roots)
    : asRoot_(asRoot), helper_(std::move(helper)), roots_(std::move(roots)) {}

// 0 also stands for an unreadable meminfo or a missing field.
std::uint64_t LinuxPageCachePurge::cachedBytes() const {
    const auto meminfo = readSmallFile(roots_.proc / "meminfo");
    return meminfo ? kilobyteField(*meminfo, "Cached").value_or(0) : 0;
}

PurgeOutcome LinuxPageCachePurge::purge() {
    PurgeOutcome outcome;
    // Has to be read before any route runs, or the freed memory would already be gone from it.
    outcome.cachedBeforeBytes = cachedBytes();
    if (asRoot_) {
        if (auto dropped = dropSystemCache(); !dropped) outcome.failure = dropped.message;
    } else {
        std::string helperFailure;
        // The helper has three answers: success, a failure with its message, and none when not
        // installed. The last two fill helperFailure, which opens the way to the cgroup route.
        if (helper_) {
            if (auto dropped = helper_()) {
                if (!dropped->success) helperFailure = dropped->message;
            } else {
                helperFailure = "the privileged helper is not installed";
            }
        }
        if (!helper_ || !helperFailure.empty()) {
            // If this succeeds the helper's failure is not reported; the two messages are joined
            // when both routes fail.
            if (const OperationResult own = reclaimOwnCgroup(); !own) {
                outcome.failure = helperFailure.empty()
                                      ? own.message
                                      : "the privileged helper: " + helperFailure + "; " + own.message;
            }
        }
    }
    outcome.cachedAfterBytes = cachedBytes();
    return outcome;
}

OperationResult LinuxPageCachePurge::dropSystemCache() const {
    // Dirty pages cannot be dropped: write them out first.
    ::sync();
    const auto path = roots_.proc / "sys/vm/drop_caches";
    // 1 asks for the page cache alone, leaving dentries and inodes. The result is an errno value,
    // with 0 for success.
    if (const int error = writeCgroupFile(path, "1"); error != 0) {
        return OperationResult::refused("cannot write " + path.string() + ": " + std::strerror(error));
    }
    return OperationResult::done();
}

std::vector<std::filesystem::path> LinuxPageCachePurge::ownReclaimableCgroups() const {
    const auto writable = [](const std::filesystem::path& folder) {
        // access() judges by the real user, not the effective one, which matches the getuid() used
        // further down.
        return ::access((folder / "memory.reclaim").c_str(), W_OK) == 0;
    };
    // The unified hierarchy: the whole of /sys/fs/cgroup, or its unified folder beside version 1.
    std::filesystem::path hierarchy;
    // cgroup.controllers exists in version 2 hierarchies alone, so it tells the unified one from a
    // version 1 mount.
    for (const auto& candidate : {roots_.cgroup, roots_.cgroup / "unified"}) {
        if (::access((candidate / "cgroup.controllers").c_str(), F_OK) == 0) {
            hierarchy = candidate;
            break;
        }
    }
    if (hierarchy.empty()) return {};
    std::string branch;
    if (const auto membership = readSmallFile(roots_.proc / "self/cgroup")) {
        forEachLine(*membership, [&](std::string_view line) {
            // Version 2 membership is the line with hierarchy 0 and no controllers: "0::/a/b"
            // gives "/a/b".
            if (line.starts_with("0::")) branch = std::string(line.substr(3));
        });
    }
    if (branch.starts_with("/")) {
        std::optional<std::filesystem::path> highest;
        // The leading slash must go: joining an absolute path with operator/ would discard the
        // hierarchy in front of it.
        std::filesystem::path relative = std::filesystem::path(branch).relative_path();
        // Climbs from the process's own group to the hierarchy's root, past groups that are not
        // writable. Each hit replaces the one below it, so the highest remains; the empty path
        // tests the root itself and ends the loop.
        for (;;) {
            if (writable(hierarchy / relative)) highest = hierarchy / relative;
            if (relative.empty()) break;
            relative = relative.parent_path();
        }
        if (highest) return {*highest};
    }
    // A login session's own scope is not the user's; the user's service manager and its groups are.
    const std::string uid = std::to_string(::getuid());
    const auto manager = hierarchy / "user.slice" / ("user-" + uid + ".slice") / ("user@" + uid + ".service");
    if (writable(manager)) return {manager};
    std::vector<std::filesystem::path> groups;
    std::error_code error;
    // With the error_code form a missing manager folder gives an empty loop instead of an
    // exception.
    for (const auto& child : std::filesystem::directory_iterator(manager, error)) {
        if (child.is_directory(error) && writable(child.path())) groups.push_back(child.path());
    }
    // Directory order is unspecified; sorting makes the order of reclaiming repeatable.
    std::sort(groups.begin(), groups.end());
    return groups;
}

OperationResult LinuxPageCachePurge::reclaimOwnCgroup() const {
    const auto groups = ownReclaimableCgroups();
    if (groups.empty()) {
        return OperationResult::refused("dropping the system's page cache needs root, and no cgroup v2 memory group "
                                        "of this user's can be reclaimed here");
    }
    // Stops at the first failure, so groups earlier in the list may already have been reclaimed
    // when this refuses.
    for (const auto& group : groups) {
        if (const int error = reclaimCgroupPageCache(group); error != 0) {
            return OperationResult::refused("cannot write " + (group / "memory.reclaim").string() + ": " +
                                            std::strerror(error));
        }
    }
    return OperationResult::done();
}

} // namespace corvane
