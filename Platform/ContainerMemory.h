#pragma once
// The page cache held by running containers' memory groups, and giving it back. Nothing here stops,
// prunes or deletes a container, an image or a volume.

#include <cstdint>
#include <string>

namespace corvane {

struct ContainerTrim {
    std::string failure;          // why nothing could be trimmed; empty when trimmed
    int containers = 0;           // memory groups trimmed
    std::uint64_t freedBytes = 0; // their page cache before less after

    bool ok() const { return failure.empty(); }
};

class ContainerMemory {
public:
    virtual ~ContainerMemory() = default;
    // Trims the page cache of every running container's memory group; returns when the kernel has.
    virtual ContainerTrim trimPageCache() = 0;
};

} // namespace corvane
