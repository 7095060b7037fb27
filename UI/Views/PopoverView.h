#pragma once
// The popover's root: header, tab bar and the selected tab's content.

#include "UI/Toolkit/ViewNode.h"

#include <functional>

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

// What the shell asks of the application around it.
struct PopoverActions {
    std::function<void()> quit;
};

Node popoverView(CorvaneEngine& engine, const PopoverActions& actions);

} // namespace corvane::ui
