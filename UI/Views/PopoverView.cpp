/*
 * Assembles the popover from the engine's current state and keeps none of its own. popoverView
 * stacks the header, the tab bar and a content area in which the status message lies over the
 * selected tab. The startup toggle and the tab buttons write to the engine, and the next call to
 * popoverView reads the result back. Their callbacks hold the engine by reference, so it must
 * outlive the tree.
 */
#include "UI/Views/PopoverView.h"

#include "Engine/CorvaneEngine.h"
#include "UI/Views/StatusMessageFooter.h"
#include "UI/Views/TabContentView.h"

#include <chrono>

namespace corvane::ui {

namespace {

// Size of the tab content alone; the header, tab bar and dividers add their height on top. Being
// fixed, it stays the same whichever tab is selected.
constexpr double kContentWidth = 480;
constexpr double kContentHeight = 440;

Node startOnBootButton(CorvaneEngine& engine) {
    const bool enabled = engine.isLaunchAtStartupEnabled();
    Node mark = enabled ? image("checkmark.circle.fill").foreground(color(NamedColor::green))
                        : image("circle").foreground(color(NamedColor::secondary));
    Node label = hstack(nodes(std::move(mark).font(systemFont(10)), text("Start on Boot").font(systemFont(10))), 3,
                        Alignment::center)
                     .padding(3, 6)
                     .background(enabled ? color(NamedColor::green, 0.12) : color(NamedColor::controlBackground))
                     .cornerRadius(4);
    // Asks the engine again when clicked instead of negating the captured look of the button, so
    // the click flips the setting as it stands then, even if it changed after this node was built.
    return button(std::move(label), [&engine] { engine.setLaunchAtStartup(!engine.isLaunchAtStartupEnabled()); })
        .help(enabled ? "Configured to launch at login (Click to disable)"
                      : "Launch automatically at startup (Click to enable)")
        .accessible(AccessibleRole::toggle, enabled);
}

Node header(CorvaneEngine& engine, const PopoverActions& actions) {
    Node presetBadge = text(std::string(rawValue(engine.currentPreset())))
                           .font(systemFont(10, FontWeight::medium))
                           .padding(2, 6)
                           .background(color(NamedColor::accent, 0.15))
                           .foreground(color(NamedColor::accent))
                           .cornerRadius(4);
    // The callback keeps its own copy of quit, so the actions object need not outlive this call.
    Node quit =
        button(image("power").font(systemFont(11)).foreground(color(NamedColor::secondary)), [quit = actions.quit] {
            // Calling an empty std::function throws std::bad_function_call; with no quit action
            // supplied, the click does nothing.
            if (quit) quit();
        }).help("Quit Corvane");
    return hstack(nodes(image("bolt.shield.fill").font(systemFont(15)).foreground(color(NamedColor::accent)),
                        text("Corvane").font(systemFont(14, FontWeight::bold)), std::move(presetBadge), spacer(),
                        startOnBootButton(engine), std::move(quit)),
                  8, Alignment::center)
        .padding(8, 12)
        .background(color(NamedColor::windowBackground));
}

Node tabBar(CorvaneEngine& engine) {
    std::vector<Node> buttons;
    // One button per tab, in the order allCases gives. The selected flag sets the tint, weight,
    // background and accessibility state together, and tab is captured by value because the loop
    // variable is gone by the time of a click.
    for (CorvaneTab tab : allCases<CorvaneTab>()) {
        const bool selected = engine.selectedTab() == tab;
        const Color tint = color(selected ? NamedColor::accent : NamedColor::secondary);
        Node label = hstack(nodes(image(std::string(tabIcon(tab))).font(systemFont(10)).foreground(tint),
                                  text(std::string(rawValue(tab)))
                                      .font(systemFont(11, selected ? FontWeight::semibold : FontWeight::regular))
                                      .foreground(tint)),
                            4, Alignment::center)
                         .padding(5, 8)
                         .background(selected ? color(NamedColor::accent, 0.2) : color(NamedColor::clear))
                         .cornerRadius(5);
        buttons.push_back(button(std::move(label), [&engine, tab] {
                              engine.setSelectedTab(tab);
                          }).accessible(AccessibleRole::tab, selected));
    }
    return scrollArea(
               hstack(std::move(buttons), 4, Alignment::center).padding(4, 8).accessible(AccessibleRole::tabList),
               Axis::horizontal, false)
        .background(color(NamedColor::controlBackground, 0.5));
}

} // namespace

Node popoverView(CorvaneEngine& engine, const PopoverActions& actions) {
    // The last action's message overlays the foot of the content, so it takes no room when absent.
    std::vector<Node> content;
    content.push_back(tabContentView(engine));
    // The current time is passed in, on a clock that wall-clock changes do not move. An empty
    // result adds no layer; otherwise the footer goes in after the tab content and is aligned to
    // the bottom.
    if (auto footer = statusMessageFooter(engine, std::chrono::steady_clock::now())) {
        content.push_back(std::move(*footer));
    }
    return vstack(nodes(header(engine, actions), divider(), tabBar(engine), divider(),
                        overlay(std::move(content), Alignment::bottom)
                            .frame(Frame{.width = kContentWidth, .height = kContentHeight})),
                  0, Alignment::center)
        .background(color(NamedColor::windowBackground));
}

} // namespace corvane::ui
