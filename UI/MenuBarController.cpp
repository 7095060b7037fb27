/*
 * Turns engine property changes into redraws of the status item, and activations of the item into
 * popover toggles. Both arrive as callbacks that only set a flag or a count and post one task; the
 * loop's next pass then handles everything gathered so far. The posted tasks reach the controller
 * through a weak pointer to self_, so a task that outlives the controller does nothing.
 */
#include "UI/MenuBarController.h"

#include "UI/StatusVisualState.h"

#include <utility>

namespace corvane::ui {

bool MenuBarController::isWatched(EngineProperty property) {
    switch (property) {
    case EngineProperty::clusterPower:
    case EngineProperty::batteryState:
    case EngineProperty::systemMemory:
    case EngineProperty::usbPower:
    case EngineProperty::menuBarDisplayMode:
    case EngineProperty::overallCPUPercent:
    case EngineProperty::topProcesses: return true;
    default: return false;
    }
}

MenuBarController::MenuBarController(CorvaneEngine& engine, std::shared_ptr<EventLoop> loop,
                                     std::unique_ptr<StatusItem> item, std::unique_ptr<PopoverPresenter> popover,
                                     IconForSymbol iconForSymbol)
    : engine_(engine), loop_(std::move(loop)), item_(std::move(item)), popover_(std::move(popover)),
      iconForSymbol_(std::move(iconForSymbol)), self_(std::make_shared<MenuBarController*>(this)) {
    item_->setActivationHandler([this](std::optional<ScreenPosition> at) { activated(at); });
    updateStatusItemVisuals();
    subscription_ = engine_.subscribe([this](EngineProperty property) {
        // A tick assigns several watched properties: they merge into one update on the next pass.
        if (!isWatched(property) || updatePending_) return;
        updatePending_ = true;
        std::weak_ptr<MenuBarController*> weak = self_;
        loop_->post([weak] {
            auto controller = weak.lock();
            if (!controller) return;
            (*controller)->updatePending_ = false;
            (*controller)->updateStatusItemVisuals();
        });
    });
}

MenuBarController::~MenuBarController() {
    // Unsubscribing stops new updates from being posted, and dropping self_ turns the tasks
    // already queued into no-ops. Both must happen before the popover and the item go, since those
    // tasks use them.
    engine_.unsubscribe(subscription_);
    self_.reset();
    // The popover goes first, then the item leaves the bus.
    popover_.reset();
    item_.reset();
}

void MenuBarController::updateStatusItemVisuals() {
    const StatusVisualState state = computeStatusVisualState(engine_);
    item_->setIconName(iconForSymbol_(state.symbolName));
    item_->setTitle(state.titleText);
    item_->setTooltip(state.tooltipText);
}

void MenuBarController::togglePopoverAt(std::optional<ScreenPosition> at) {
    if (popover_->isVisible()) {
        popover_->hide();
        return;
    }
    // Asked only while the popover is hidden, because a true answer comes once and must be spent
    // on the click that would reopen it.
    if (popover_->swallowsActivation()) return;
    // Open: refresh, then show; the first frame already holds the refreshed state.
    popover_->present(at);
    engine_.refreshAll();
    popover_->show();
}

void MenuBarController::activated(std::optional<ScreenPosition> at) {
    ++pendingActivations_;
    activatedAt_ = at;
    if (activationsPosted_) return;
    activationsPosted_ = true;
    std::weak_ptr<MenuBarController*> weak = self_;
    loop_->post([weak] {
        auto controller = weak.lock();
        if (!controller) return;
        MenuBarController& self = **controller;
        self.activationsPosted_ = false;
        // Three activations before this pass give 3 % 2 == 1, so one toggle at the third one's
        // position; two give 0 and nothing happens. The flag and the count are cleared before the
        // toggle, so an activation arriving during it posts a pass of its own.
        if (std::exchange(self.pendingActivations_, 0) % 2 == 1) self.togglePopoverAt(self.activatedAt_);
    });
}

void MenuBarController::openPopoverAt(std::optional<ScreenPosition> at) {
    if (!popover_->isVisible()) togglePopoverAt(at);
}

} // namespace corvane::ui
