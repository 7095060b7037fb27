#pragma once
// What the dashboard derives from the engine at each rendering: the health line, the four metric
// cards and the four status badges.

#include "Models/CorvaneTypes.h"
#include "UI/Toolkit/ViewNode.h"
#include "UI/Views/DashboardMetricCard.h"
#include "UI/Views/QuickStatusBadge.h"

#include <string>
#include <vector>

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

struct DashboardHealth {
    std::string title;
    NamedColor color = NamedColor::green;
    bool operator==(const DashboardHealth&) const = default;
};

// The first condition that holds: heat, then memory pressure, then leaks.
DashboardHealth dashboardHealth(const CorvaneEngine& engine);
// "<preset> Profile • Temp: <°C> • <n> Pinned Task(s)".
std::string systemStatusSubtitle(const CorvaneEngine& engine);
// The SoC draw, "%.1f W", unclamped.
std::string totalSystemDraw(const CorvaneEngine& engine);
// "N Cores (xE + yP)" where the machine has both kinds, else "N Cores"; empty where none is known.
std::string coreCountText(const CPUCoreCounts& cores);
// CPU, memory, SSD and battery, in grid order.
std::vector<DashboardMetricCard> dashboardMetricCards(const CorvaneEngine& engine);
// Clamshell, AWDL shield, EDR clamp and VM balloon, left to right.
std::vector<QuickStatusBadge> dashboardStatusBadges(const CorvaneEngine& engine);
// "<limit>% Limit (AC Bypass Active)" or "… (Normal Charging)".
std::string chargeLimitSummary(const CorvaneEngine& engine);

} // namespace corvane::ui
