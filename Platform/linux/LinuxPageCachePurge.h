#pragma once
// The page-cache purge on Linux: as root `sync` then 1 into /proc/sys/vm/drop_caches; as a user the
// privileged helper's drop, else memory.reclaim on the user's own delegated cgroup v2.

#include "Models/CorvaneTypes.h"
#include "Platform/PageCachePurge.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct PurgeRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path cgroup = "/sys/fs/cgroup";
};

class LinuxPageCachePurge final : public PageCachePurge {
public:
    // The privileged helper's page-cache drop; none where it is not installed.
    using HelperDrop = std::function<std::optional<OperationResult>()>;
    using Roots = PurgeRoots;

    LinuxPageCachePurge(bool asRoot, HelperDrop helper = nullptr, Roots roots = {});

    PurgeOutcome purge() override;

    // The cgroup v2 folders whose memory.reclaim this process may write: the highest one up its own
    // branch, else those of the user's own service manager (user@UID.service, or each of its groups);
    // none when there is none.
    std::vector<std::filesystem::path> ownReclaimableCgroups() const;

private:
    OperationResult dropSystemCache() const;
    OperationResult reclaimOwnCgroup() const;
    std::uint64_t cachedBytes() const;

    bool asRoot_;
    HelperDrop helper_;
    Roots roots_;
};

} // namespace corvane
