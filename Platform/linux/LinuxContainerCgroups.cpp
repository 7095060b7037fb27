/*
 * Finds containers' memory groups in the cgroup tree by the shape of their folder names and asks
 * the kernel to drop their page cache. containerGroups walks the tree and trimPageCache works
 * through its result, measuring the cache before and after. Both tell version 1 from version 2 by
 * the cgroup.controllers file at the root, and they must agree, since that choice also decides
 * which control file is used.
 */
#include "Platform/linux/LinuxContainerCgroups.h"

#include "Platform/linux/CgroupMemory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace corvane {

namespace {

bool isContainerId(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// docker/ID and ID under a daemon's own cgroup parent; docker-ID.scope and libpod-ID.scope under systemd;
// libpod_parent/libpod-ID where podman manages cgroups itself.
bool isContainerGroup(const std::string& name) {
    if (isContainerId(name)) return true;
    const std::string_view whole(name);
    for (std::string_view prefix : {"docker-", "libpod-"}) {
        if (!whole.starts_with(prefix)) continue;
        std::string_view rest = whole.substr(prefix.size());
        const bool scope = rest.ends_with(".scope");
        if (scope) rest.remove_suffix(6);
        // A bare libpod-ID is accepted but a bare docker-ID is not; docker's prefixed form needs
        // the .scope ending.
        if ((scope || prefix == "libpod-") && isContainerId(rest)) return true;
    }
    return false;
}

// Direct children of the hierarchy have depth 0, so groups at depth 6 are still examined but not
// entered.
constexpr int kDeepest = 6;

} // namespace

LinuxContainerCgroups::LinuxContainerCgroups(std::filesystem::path cgroupRoot) : root_(std::move(cgroupRoot)) {}

std::vector<std::filesystem::path> LinuxContainerCgroups::containerGroups() const {
    // The memory controller's hierarchy: the unified one, or version 1's memory folder.
    const bool unified = ::access((root_ / "cgroup.controllers").c_str(), F_OK) == 0;
    const auto hierarchy = unified ? root_ : root_ / "memory";
    const char* control = unified ? "memory.reclaim" : "memory.force_empty";
    std::vector<std::filesystem::path> groups;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        hierarchy, std::filesystem::directory_options::skip_permission_denied, error);
    // A step that fails ends the walk, and the groups gathered so far are still returned.
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (!walk->is_directory(error) || walk->is_symlink(error)) {
            continue;
        }
        if (isContainerGroup(walk->path().filename().string())) {
            // A container's own sub-groups are its business: trimming the container covers them.
            walk.disable_recursion_pending();
            // A group without the control file could not be trimmed, so it is not listed.
            if (::access((walk->path() / control).c_str(), F_OK) == 0) groups.push_back(walk->path());
        } else if (walk.depth() >= kDeepest) {
            walk.disable_recursion_pending();
        }
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

ContainerTrim LinuxContainerCgroups::trimPageCache() {
    ContainerTrim trim;
    const bool unified = ::access((root_ / "cgroup.controllers").c_str(), F_OK) == 0;
    const auto groups = containerGroups();
    if (groups.empty()) {
        trim.failure = "no running container's memory group was found";
        return trim;
    }
    std::string refusal;
    for (const auto& group : groups) {
        const std::uint64_t before = cgroupPageCacheBytes(group);
        const int error = unified ? reclaimCgroupPageCache(group) : writeCgroupFile(group / "memory.force_empty", "0");
        if (error != 0) {
            // The first refusal is kept and the loop goes on, so one stubborn group does not stop
            // the others.
            if (refusal.empty()) {
                refusal = (error == EACCES || error == EPERM)
                              ? "no permission to trim containers' memory groups (it needs root)"
                              : "cannot trim " + group.string() + ": " + std::strerror(error);
            }
            continue;
        }
        const std::uint64_t after = cgroupPageCacheBytes(group);
        ++trim.containers;
        // The containers keep running, so the cache can grow between the readings. With 100 before
        // and 120 after, the unsigned difference would wrap; such a group counts as trimmed but
        // adds nothing.
        if (before > after) trim.freedBytes += before - after;
    }
    // A refusal is reported only when no group at all was trimmed.
    if (trim.containers == 0) trim.failure = refusal;
    return trim;
}

} // namespace corvane
