#pragma once
// The attached screens and their extended-dynamic-range headroom (NSScreen stand-in).

#include <string>
#include <vector>

namespace corvane {

struct ScreenDescription {
    std::string localizedName;
    double maximumExtendedDynamicRange = 1.0;          // current headroom
    double maximumPotentialExtendedDynamicRange = 1.0; // what the screen could reach
};

class ScreenList {
public:
    virtual ~ScreenList() = default;
    // In the system's screen order; empty when there is none.
    virtual std::vector<ScreenDescription> screens() = 0;
};

} // namespace corvane
