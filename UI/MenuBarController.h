#pragma once
// Keeps the status item's icon, title and tooltip current from the engine, and opens and closes
// the popover when the item is activated.

#include "Engine/CorvaneEngine.h"
#include "Engine/EventLoop.h"
#include "Platform/StatusItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane::ui {

// What the controller asks of the popover.
class PopoverPresenter {
public:
    virtual ~PopoverPresenter() = default;
    virtual bool isVisible() const = 0;
    virtual void hide() = 0;
    // True, once, for an activation that belongs to the click which just closed the popover by
    // taking its focus: that click must not open it again.
    virtual bool swallowsActivation() = 0;
    // Puts the popover on screen below `at` (none: at the pointer) with what it showed last, so the
    // window manager maps it while the engine refreshes; one that never showed anything waits for show().
    virtual void present(std::optional<ScreenPosition> at) = 0;
    // Renders the engine's state now, before the main loop can paint.
    virtual void show() = 0;
};

class MenuBarController {
public:
    // Maps a symbol name of the status visual state to the icon name the item shows.
    using IconForSymbol = std::function<std::string(const std::string& symbol)>;

    // Takes the item and the popover; applies the current state to the item at once, then after
    // every pass of `loop` in which one of the seven watched engine properties changed.
    MenuBarController(CorvaneEngine& engine, std::shared_ptr<EventLoop> loop, std::unique_ptr<StatusItem> item,
                      std::unique_ptr<PopoverPresenter> popover, IconForSymbol iconForSymbol);
    ~MenuBarController();
    MenuBarController(const MenuBarController&) = delete;
    MenuBarController& operator=(const MenuBarController&) = delete;

    void updateStatusItemVisuals();
    // Hides the popover when shown; otherwise refreshes the engine and shows the popover below `at`.
    void togglePopoverAt(std::optional<ScreenPosition> at);
    // An activation of the item. It takes effect from the loop, together with every activation that
    // came before it runs: an odd count toggles once (at the last one's position), an even count leaves
    // the popover as it is. A flood of activations thus costs one toggle per pass at most, and ends
    // where the same clicks one by one would.
    void activated(std::optional<ScreenPosition> at);
    // Opens the popover unless it is already open: another start of the program asks for it this
    // way, where a click would toggle it.
    void openPopoverAt(std::optional<ScreenPosition> at);

    // True for the engine properties the item's look depends on.
    static bool isWatched(EngineProperty property);

private:
    CorvaneEngine& engine_;
    std::shared_ptr<EventLoop> loop_;
    std::unique_ptr<StatusItem> item_;
    std::unique_ptr<PopoverPresenter> popover_;
    IconForSymbol iconForSymbol_;
    CorvaneEngine::SubscriptionId subscription_ = 0;
    // Posted updates find the controller through this; it is gone with the controller.
    std::shared_ptr<MenuBarController*> self_;
    bool updatePending_ = false;
    // Activations since the last pass that applied them, and where the last one was.
    unsigned pendingActivations_ = 0;
    std::optional<ScreenPosition> activatedAt_;
    bool activationsPosted_ = false;
};

} // namespace corvane::ui
