/*
 * Derives keyed conditions from the engine's state and notifies each key it has not handled yet.
 * Changes of a watched property and a repeating timer both lead to evaluate(), the first through
 * work posted to the event loop, the second after a process refresh. Between looks, notified_
 * remembers the keys already handled, and startUpConditions_ those present at construction, which
 * wait out the grace period.
 */
#include "UI/AlertNotifier.h"

#include "Models/FormattedText.h"
#include "Models/Utf8Text.h"

#include <algorithm>
#include <utility>

namespace corvane::ui {

namespace {

bool isWatched(EngineProperty property) {
    return property == EngineProperty::leakAlerts || property == EngineProperty::batteryState;
}

std::string processNamed(const CorvaneEngine& engine, Pid pid) {
    const auto& processes = engine.topProcesses();
    const auto found = std::find_if(processes.begin(), processes.end(),
                                    [pid](const ProcessFootprint& process) { return process.pid == pid; });
    // A pid absent from topProcesses() still gets a label: the bare "PID 42" in place of "name
    // (PID 42)".
    const std::string id = "PID " + std::to_string(pid);
    return found != processes.end() ? displayableName(found->name) + " (" + id + ")" : id;
}

} // namespace

std::vector<AlertNotifier::Condition> AlertNotifier::conditionsOf(const CorvaneEngine& engine) {
    std::vector<Condition> conditions;
    for (const LeakAlert& alert : engine.leakAlerts()) {
        // The growth figure stays out of the key, so a leak that keeps growing remains one
        // condition, while two leaking processes count separately.
        conditions.push_back({"leak:" + std::to_string(alert.pid), "Memory leak suspected",
                              formatted("%s grew by %.0f MB and is still growing.",
                                        processNamed(engine, alert.pid).c_str(), alert.growthMB)});
    }
    const BatteryPMUState& battery = engine.batteryState();
    if (battery.thermalChargePauseActive) {
        conditions.push_back({"thermal-pause", "Charging paused: the battery is warm",
                              formatted("The battery is at %.1f \u00B0C; charging resumes once it cools.",
                                        battery.batteryTemperatureCelsius)});
    }
    // The status item's low-battery row: only a battery that is there can run low.
    if (battery.isBatteryPresent && battery.chargePercent <= 20 && !battery.isPluggedIn) {
        // The limit is inclusive: 20 qualifies, 21 does not. Falling from 20 to 19 keeps the same
        // key; plugging in clears it.
        conditions.push_back({"low-battery", "Battery low",
                              formatted("%lld%% left, and the computer is not plugged in.",
                                        static_cast<long long>(battery.chargePercent))});
    }
    return conditions;
}

AlertNotifier::AlertNotifier(CorvaneEngine& engine, std::shared_ptr<EventLoop> loop,
                             std::unique_ptr<DesktopNotifications> notifications, Now now, std::ostream& log,
                             IsHeld held)
    : engine_(engine), loop_(std::move(loop)), notifications_(std::move(notifications)), now_(std::move(now)),
      log_(log), held_(std::move(held)), startedAt_(now_()), self_(std::make_shared<AlertNotifier*>(this)) {
    for (const Condition& condition : conditionsOf(engine_)) startUpConditions_.insert(condition.key);
    subscription_ = engine_.subscribe([this](EngineProperty property) {
        // A refresh assigns several properties: one evaluation on the next pass covers them all.
        if (!isWatched(property) || evaluationPending_) return;
        evaluationPending_ = true;
        // Posted work can outlive the notifier, so it holds a weak pointer instead of `this`.
        std::weak_ptr<AlertNotifier*> weak = self_;
        loop_->post([weak] {
            auto notifier = weak.lock();
            if (!notifier) return;
            (*notifier)->evaluationPending_ = false;
            (*notifier)->evaluate();
        });
    });
    timer_ = loop_->addRepeatingTimer(kProcessScanInterval, [this] { scan(); });
}

AlertNotifier::~AlertNotifier() {
    loop_->cancelTimer(timer_);
    engine_.unsubscribe(subscription_);
    // With the owner gone, an evaluation still queued fails to lock its weak pointer and returns
    // without touching the destroyed object.
    self_.reset();
}

void AlertNotifier::scan() {
    engine_.refreshProcesses();
    evaluate();
}

void AlertNotifier::evaluate() {
    const std::vector<Condition> present = conditionsOf(engine_);
    const auto isPresent = [&present](const std::string& key) {
        return std::any_of(present.begin(), present.end(), [&key](const Condition& c) { return c.key == key; });
    };
    // A condition that cleared may be notified again when it comes back, as a new one.
    std::erase_if(notified_, [&](const std::string& key) { return !isPresent(key); });
    // A start-up condition that clears loses its delay: coming back 30 seconds in, it is notified
    // like a new one.
    std::erase_if(startUpConditions_, [&](const std::string& key) { return !isPresent(key); });
    // Held looks still forget cleared keys above, but mark nothing as notified, so whatever is
    // present stays due.
    if (held_ && held_()) return;
    // A condition there from the start is skipped at 50 seconds and fires at the first look from
    // 60 on.
    const bool graceOver = now_() - startedAt_ >= kStartUpGrace;
    for (const Condition& condition : present) {
        if (notified_.count(condition.key) != 0) continue;
        if (!graceOver && startUpConditions_.count(condition.key) != 0) continue;
        fire(condition);
    }
}

void AlertNotifier::fire(const Condition& condition) {
    // Marked before the setting is read, so a condition passed over while notifications are off
    // does not pop up when they are turned on; it must clear and return first.
    notified_.insert(condition.key);
    // Read at each notification, so `corvane notifications off` holds at once for a running agent.
    if (!engine_.desktopNotificationsEnabled()) {
        log_ << "[Notifications] Not shown, notifications are off: " << condition.summary << " - " << condition.body
             << std::endl;
        return;
    }
    notifications_->show(condition.summary, condition.body);
}

} // namespace corvane::ui
