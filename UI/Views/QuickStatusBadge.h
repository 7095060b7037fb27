#pragma once
// A small labelled state of one tuning switch: icon, title over value, highlighted when active.

#include "UI/Toolkit/ViewNode.h"

#include <string>

namespace corvane::ui {

struct QuickStatusBadge {
    std::string title;
    std::string value;
    bool isActive = false;
    std::string icon;

    // Takes all the width offered.
    Node body() const;
};

} // namespace corvane::ui
