/*
 * Builds the threads page from the engine's present state: the stored search text narrows the
 * process list, and each process left becomes one row. Typing calls back into the engine through a
 * raw pointer, which the rows are also handed, so the engine must outlive the returned tree.
 */
#include "UI/Views/ThreadSchedulerView.h"

#include "Engine/CorvaneEngine.h"
#include "UI/Views/ProcessNameFilter.h"
#include "UI/Views/ProcessRowView.h"
#include "UI/Views/TabSection.h"

namespace corvane::ui {

using namespace tabs;

Node threadSchedulerView(CorvaneEngine& engine) {
    CorvaneEngine* bound = &engine;
    // Every keystroke goes to the engine; the field shows the engine's text, so it survives tab
    // switches and closing the popover.
    Node filterField = textField("Filter processes...", engine.processSearchText(),
                                 [bound](const std::string& text) { bound->setProcessSearchText(text); })
                           .bordered()
                           .padding(0, 10);

    std::vector<Node> rows;
    // Each process is moved into its row, hence the non-const reference; don't read `process`
    // after the push.
    for (auto& process : filteredProcesses(engine.topProcesses(), engine.processSearchText())) {
        rows.push_back(body(ProcessRowView{std::move(process), bound}));
    }

    // The filter field sits outside the scroll area, so it stays in place while the rows scroll.
    return vstack(nodes(tabHeader("Thread Scheduler & QoS", "task_policy_set & PRIO_DARWIN_BG",
                                  "Pin unruly tasks to E-cores, throttle disk/net I/O, or cap with PWM duty cycles."),
                        std::move(filterField),
                        scrollArea(vstack(std::move(rows), 6, Alignment::center).padding(EdgeInsets{0, 10, 8, 10}))),
                  10, Alignment::leading);
}

} // namespace corvane::ui
