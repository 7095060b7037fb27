#pragma once
// The status item's icon, title and tooltip, derived from the engine's properties.

#include <string>

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

struct StatusVisualState {
    std::string symbolName;
    std::string titleText;
    std::string tooltipText;
    bool operator==(const StatusVisualState&) const = default;
};

StatusVisualState computeStatusVisualState(const CorvaneEngine& engine);

} // namespace corvane::ui
