#pragma once
// A status item whose state outlives it: the test keeps the shared record after handing the item
// over, sees every setter call in order, and activates the item as a click would.

#include "Platform/StatusItem.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane::testing {

struct StatusItemRecord {
    std::string iconName, title, tooltip;
    // "icon", "title", "tooltip" once per setter call; "item destroyed" at the end of its life.
    std::vector<std::string> calls;
    StatusItem::ActivationHandler handler;

    void activate(std::optional<ScreenPosition> at) {
        if (handler) handler(at);
    }
};

class FakeStatusItem final : public StatusItem {
public:
    explicit FakeStatusItem(std::shared_ptr<StatusItemRecord> record) : record_(std::move(record)) {}
    ~FakeStatusItem() override {
        record_->handler = nullptr;
        record_->calls.push_back("item destroyed");
    }

    void setIconName(const std::string& value) override { record_->iconName = value, record_->calls.push_back("icon"); }
    void setTitle(const std::string& value) override { record_->title = value, record_->calls.push_back("title"); }
    void setTooltip(const std::string& value) override {
        record_->tooltip = value, record_->calls.push_back("tooltip");
    }
    void setActivationHandler(ActivationHandler value) override { record_->handler = std::move(value); }

private:
    std::shared_ptr<StatusItemRecord> record_;
};

} // namespace corvane::testing
