#pragma once
// One process of the threads tab: name, pid, badges, sizes, and its pin, duty-cycle and suspend controls.

#include "Models/CorvaneTypes.h"
#include "UI/Toolkit/ViewNode.h"

#include <string>
#include <vector>

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

struct ProcessRowView {
    ProcessFootprint process;
    CorvaneEngine* engine = nullptr;
};

// The duty-cycle menu's items, in order; the first ends capping, the others cap at their percent.
const std::vector<std::string>& dutyCycleMenuItems();

// The process as its row shows it, "name (pid)": what tells one row's controls from another's.
std::string processLabel(const ProcessFootprint& process);

// Keyed by the pid. Every control acts on the scheduler through the engine, chooses between its
// two actions from this copy of the process, ignores the outcome and then refreshes the engine.
Node body(const ProcessRowView& row);

} // namespace corvane::ui
