#include "UI/Views/TabContentView.h"

#include "Engine/CorvaneEngine.h"
#include "UI/Views/DashboardView.h"

namespace corvane::ui {

namespace {

// Tabs whose views are not built yet show their name in the content area.
Node namedPlaceholder(CorvaneTab tab) {
    return vstack({spacer(),
                   text(std::string(rawValue(tab)))
                       .font(textStyle(TextStyleKind::headline))
                       .foreground(color(NamedColor::secondary)),
                   spacer()});
}

} // namespace

Node tabContentView(CorvaneEngine& engine) {
    switch (const CorvaneTab tab = engine.selectedTab()) {
    case CorvaneTab::dashboard: return dashboardView(engine);
    case CorvaneTab::power:
    case CorvaneTab::scheduler:
    case CorvaneTab::memory:
    case CorvaneTab::vm:
    case CorvaneTab::battery:
    case CorvaneTab::sleep:
    case CorvaneTab::display: return namedPlaceholder(tab);
    }
    return dashboardView(engine);
}

} // namespace corvane::ui
