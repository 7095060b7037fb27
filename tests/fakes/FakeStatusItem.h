#pragma once
// A status item that keeps what it was given and logs every setter call; the test activates it.

#include "Platform/StatusItem.h"

#include <string>
#include <vector>

namespace corvane::testing {

class FakeStatusItem final : public StatusItem {
public:
    std::string iconName, title, tooltip;
    // "icon", "title" or "tooltip", once per setter call.
    std::vector<std::string> calls;

    void setIconName(const std::string& value) override { iconName = value, calls.push_back("icon"); }
    void setTitle(const std::string& value) override { title = value, calls.push_back("title"); }
    void setTooltip(const std::string& value) override { tooltip = value, calls.push_back("tooltip"); }
    void setActivationHandler(ActivationHandler value) override { handler = std::move(value); }

    bool hasHandler() const { return static_cast<bool>(handler); }
    void activate(int x, int y) {
        if (handler) handler(x, y);
    }

private:
    ActivationHandler handler;
};

} // namespace corvane::testing
