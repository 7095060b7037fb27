/*
 * Picks the view for the selected tab and builds that one alone, so the other tabs cost nothing
 * while hidden.
 */
#include "UI/Views/TabContentView.h"

#include "Engine/CorvaneEngine.h"
#include "UI/Views/BatteryPMUView.h"
#include "UI/Views/DashboardView.h"
#include "UI/Views/DisplayPortView.h"
#include "UI/Views/MemoryNANDView.h"
#include "UI/Views/PowerView.h"
#include "UI/Views/SleepRadioView.h"
#include "UI/Views/ThreadSchedulerView.h"
#include "UI/Views/VMBalloonView.h"

namespace corvane::ui {

Node tabContentView(CorvaneEngine& engine) {
    // There is no default case, which lets a compiler warn when a new tab is not handled. The
    // return after the switch covers a value outside the enumeration by showing the dashboard.
    switch (engine.selectedTab()) {
    case CorvaneTab::dashboard: return dashboardView(engine);
    case CorvaneTab::power: return powerView(engine);
    case CorvaneTab::scheduler: return threadSchedulerView(engine);
    case CorvaneTab::memory: return memoryNANDView(engine);
    case CorvaneTab::vm: return vmBalloonView(engine);
    case CorvaneTab::battery: return batteryPMUView(engine);
    case CorvaneTab::sleep: return sleepRadioView(engine);
    case CorvaneTab::display: return displayPortView(engine);
    }
    return dashboardView(engine);
}

} // namespace corvane::ui
