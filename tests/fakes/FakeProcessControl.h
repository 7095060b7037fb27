#pragma once

#include "Platform/ProcessControl.h"
#include "Platform/ResumeGuard.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace corvane::testing {

// Records every call; thread-safe because duty-cycle timers call it from their own thread.
class FakeProcessControl final : public ProcessControl {
public:
    using Clock = std::chrono::steady_clock;
    struct Signal {
        Pid pid;
        int signal;
        Clock::time_point at;
    };
    struct PriorityCall {
        Pid pid;
        bool background;
    };

    explicit FakeProcessControl(Pid own = 777) : own_(own) {}

    // --- configuration
    void setDead(Pid pid) { std::lock_guard g(m_); dead_.insert(pid); }
    void failSignal(int signal) { std::lock_guard g(m_); failing_.insert(signal); }
    void setPriorityCallsSucceed(bool ok) { std::lock_guard g(m_); priorityOk_ = ok; }
    void setBackgroundElsewhere(Pid pid) { std::lock_guard g(m_); background_.insert(pid); }

    // --- observation
    std::vector<Signal> signals() const { std::lock_guard g(m_); return signals_; }
    // Signals other than the existence probe, to pid, from index `from` of signals().
    std::vector<int> sentTo(Pid pid, std::size_t from = 0) const {
        std::lock_guard g(m_);
        std::vector<int> out;
        for (std::size_t i = from; i < signals_.size(); ++i) {
            if (signals_[i].pid == pid && signals_[i].signal != 0) out.push_back(signals_[i].signal);
        }
        return out;
    }
    std::size_t signalCount() const { std::lock_guard g(m_); return signals_.size(); }
    std::vector<PriorityCall> priorityCalls() const { std::lock_guard g(m_); return priorityCalls_; }
    int taskRoleCalls() const { std::lock_guard g(m_); return taskRoleCalls_; }
    int queries() const { std::lock_guard g(m_); return queries_; }

    // Polls until condition() holds or the limit passes; generous limits keep this robust under sanitizers.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return condition();
    }

    // --- ProcessControl
    bool sendSignal(Pid pid, int signal) override {
        std::lock_guard g(m_);
        signals_.push_back({pid, signal, Clock::now()});
        return dead_.count(pid) == 0 && failing_.count(signal) == 0;
    }
    bool setBackgroundPriority(Pid pid, bool background) override {
        std::lock_guard g(m_);
        priorityCalls_.push_back({pid, background});
        if (priorityOk_) {
            if (background) background_.insert(pid);
            else background_.erase(pid);
        }
        return priorityOk_;
    }
    bool isBackgroundPriority(Pid pid) override {
        std::lock_guard g(m_);
        ++queries_;
        return background_.count(pid) > 0;
    }
    bool setBackgroundTaskRole(Pid) override {
        std::lock_guard g(m_);
        ++taskRoleCalls_;
        return false; // as without special rights
    }
    Pid ownPid() override { return own_; }

private:
    const Pid own_;
    mutable std::mutex m_;
    std::set<Pid> dead_, failing_, background_;
    bool priorityOk_ = true;
    std::vector<Signal> signals_;
    std::vector<PriorityCall> priorityCalls_;
    int taskRoleCalls_ = 0;
    int queries_ = 0;
};

class FakeResumeGuard final : public ResumeGuard {
public:
    void watch(Pid pid) override { std::lock_guard g(m_); watched_.insert(pid); }
    void unwatch(Pid pid) override {
        std::lock_guard g(m_);
        auto it = watched_.find(pid);
        if (it != watched_.end()) watched_.erase(it);
    }
    std::size_t count(Pid pid) const { std::lock_guard g(m_); return watched_.count(pid); }
    std::size_t size() const { std::lock_guard g(m_); return watched_.size(); }

private:
    mutable std::mutex m_;
    std::multiset<Pid> watched_;
};

} // namespace corvane::testing
