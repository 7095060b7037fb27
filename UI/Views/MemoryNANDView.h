#pragma once
// The memory tab: RAM allocation, swap with the purge button, SSD wear and the leak alerts.

#include "UI/Toolkit/ViewNode.h"

#include <array>
#include <cstdint>

namespace corvane {
class CorvaneEngine;
struct SystemMemoryTelemetry;
} // namespace corvane

namespace corvane::ui {

// Shares of the allocation bar's width, left to right: wired, active, compressed, the rest. Each is
// its part of the total (at least 1 byte); the rest is what they leave, never below 0. The bar's
// 2-point gaps come on top, and the rounded clip cuts what overhangs.
std::array<double, 4> allocationBarShares(const SystemMemoryTelemetry& memory);

Node memoryNANDView(CorvaneEngine& engine);

} // namespace corvane::ui
