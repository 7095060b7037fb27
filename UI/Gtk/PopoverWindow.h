#pragma once
// The popover: an undecorated GTK window that shows the popover view below a screen position.

#include "UI/Gtk/DisplayChoice.h"
#include "UI/MenuBarController.h"
#include "UI/Toolkit/ViewNode.h"

#include <functional>
#include <memory>
#include <optional>

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

class PopoverWindow final : public PopoverPresenter {
public:
    using ViewBuilder = std::function<Node()>;

    // Builds the window once, hidden; `build` makes the tree from the engine at each render, and
    // engine changes re-render it while it is shown. `surface` says how it is put next to the tray icon.
    PopoverWindow(CorvaneEngine& engine, ViewBuilder build,
                  gtk::PopoverSurface surface = gtk::PopoverSurface::PlacedWindow);
    ~PopoverWindow() override;
    PopoverWindow(const PopoverWindow&) = delete;
    PopoverWindow& operator=(const PopoverWindow&) = delete;

    // Renders now and shows below `at` (none: at the pointer), inside the work area.
    void showAt(std::optional<ScreenPosition> at);
    void hide() override;
    bool isVisible() const override;
    bool swallowsActivation() override;
    void present(std::optional<ScreenPosition> at) override;
    void show() override;
    // Builds the widgets of the current view without showing them (while hidden and never opened).
    void prepare();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace corvane::ui
