#pragma once
// Containers' memory groups on Linux: docker's (`docker/ID`, `docker-ID.scope`, or ID under a
// cgroup parent of the daemon's choosing) and podman's (`libpod-ID.scope`), on cgroup v1's memory
// hierarchy (memory.force_empty) or on v2 (memory.reclaim).

#include "Platform/ContainerMemory.h"

#include <filesystem>
#include <vector>

namespace corvane {

class LinuxContainerCgroups final : public ContainerMemory {
public:
    explicit LinuxContainerCgroups(std::filesystem::path cgroupRoot = "/sys/fs/cgroup");

    ContainerTrim trimPageCache() override;

    // The containers' memory groups, in path order.
    std::vector<std::filesystem::path> containerGroups() const;

private:
    std::filesystem::path root_;
};

} // namespace corvane
