#pragma once
// Desktop notifications for what a user wants to hear about while the popover is closed: a new
// leak alert, the thermal charge pause starting, a low battery while unplugged. Each condition is
// notified once until it clears; one already present at start-up only once it has lasted a minute.
// While the popover is open, which shows these itself, they wait: a notification opening over the
// popover takes the click meant for the control below it.

#include "Engine/CorvaneEngine.h"
#include "Engine/EventLoop.h"
#include "Platform/DesktopNotifications.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace corvane::ui {

class AlertNotifier {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Now = std::function<TimePoint()>;
    using IsHeld = std::function<bool()>;

    // Leaks grow between process scans: the agent scans this often, popover open or not. A leak is
    // growth at four scans in a row, so a short burst (a compiler's) passes unflagged.
    static constexpr std::chrono::seconds kProcessScanInterval{10};
    static constexpr std::chrono::seconds kStartUpGrace{60};

    // Takes the conditions the engine shows now as present at start-up, and starts the scan timer.
    // `held` true: nothing is notified now; what is new then is notified at the first look after it.
    AlertNotifier(CorvaneEngine& engine, std::shared_ptr<EventLoop> loop,
                  std::unique_ptr<DesktopNotifications> notifications, Now now, std::ostream& log,
                  IsHeld held = nullptr);
    ~AlertNotifier();
    AlertNotifier(const AlertNotifier&) = delete;
    AlertNotifier& operator=(const AlertNotifier&) = delete;

    // Notifies the conditions that are new since the last look; forgets those that cleared.
    void evaluate();
    // One scan: the engine's processes and leak alerts afresh, then evaluate.
    void scan();

    struct Condition {
        std::string key; // the same for as long as the condition lasts
        std::string summary;
        std::string body;
    };
    // The conditions the engine's state shows now.
    static std::vector<Condition> conditionsOf(const CorvaneEngine& engine);

private:
    void fire(const Condition& condition);

    CorvaneEngine& engine_;
    std::shared_ptr<EventLoop> loop_;
    std::unique_ptr<DesktopNotifications> notifications_;
    Now now_;
    std::ostream& log_;
    IsHeld held_;
    TimePoint startedAt_;
    std::set<std::string> startUpConditions_;
    std::set<std::string> notified_; // notified (or passed over while off) and not cleared since
    CorvaneEngine::SubscriptionId subscription_ = 0;
    EventLoop::TimerId timer_ = 0;
    std::shared_ptr<AlertNotifier*> self_;
    bool evaluationPending_ = false;
};

} // namespace corvane::ui
