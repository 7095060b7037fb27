#pragma once
// Giving the page cache back: the whole system's as root, else what this user may reclaim.

#include <cstdint>
#include <string>

namespace corvane {

struct PurgeOutcome {
    std::string failure;                 // why nothing was purged; empty when it was
    std::uint64_t cachedBeforeBytes = 0; // the system's page cache before and after
    std::uint64_t cachedAfterBytes = 0;

    bool ok() const { return failure.empty(); }
};

class PageCachePurge {
public:
    virtual ~PageCachePurge() = default;
    // Returns when the kernel has done it.
    virtual PurgeOutcome purge() = 0;
};

} // namespace corvane
