#pragma once
// The popover: an undecorated GTK window that shows the popover view below a screen position.

#include "UI/Gtk/DisplayChoice.h"
#include "UI/Toolkit/ViewNode.h"

#include <functional>
#include <memory>

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

class PopoverWindow {
public:
    using ViewBuilder = std::function<Node()>;

    // Builds the window once, hidden; `build` makes the tree from the engine at each render. `surface`
    // says how it is put next to the tray icon.
    PopoverWindow(CorvaneEngine& engine, ViewBuilder build,
                  gtk::PopoverSurface surface = gtk::PopoverSurface::PlacedWindow);
    ~PopoverWindow();
    PopoverWindow(const PopoverWindow&) = delete;
    PopoverWindow& operator=(const PopoverWindow&) = delete;

    // Hides when shown; otherwise refreshes the engine and shows below (x, y), inside the work area. The
    // first frame shows the refreshed state; a reopening maps the window while the refresh runs.
    void toggleAt(int x, int y);
    void showAt(int x, int y);
    void hide();
    bool isVisible() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace corvane::ui
