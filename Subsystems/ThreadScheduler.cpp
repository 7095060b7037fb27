#include "Subsystems/ThreadScheduler.h"

namespace corvane {

// Placeholder until the scheduler lands: every operation refuses.
struct ThreadSchedulerEngine::State {};

ThreadSchedulerEngine& ThreadSchedulerEngine::shared() {
    static ThreadSchedulerEngine engine(nullptr);
    return engine;
}
ThreadSchedulerEngine::ThreadSchedulerEngine(std::shared_ptr<ProcessControl>) {}
ThreadSchedulerEngine::~ThreadSchedulerEngine() = default;
bool ThreadSchedulerEngine::pinToECores(Pid) { return false; }
bool ThreadSchedulerEngine::unpinFromECores(Pid) { return false; }
bool ThreadSchedulerEngine::isPinnedToECores(Pid) { return false; }
void ThreadSchedulerEngine::setPWMDutyCycle(Pid, std::int64_t) {}
void ThreadSchedulerEngine::stopPWMDutyCycle(Pid) {}
std::optional<std::int64_t> ThreadSchedulerEngine::getPWMDutyCycle(Pid) { return std::nullopt; }
bool ThreadSchedulerEngine::suspendProcess(Pid) { return false; }
bool ThreadSchedulerEngine::resumeProcess(Pid) { return false; }
bool ThreadSchedulerEngine::isProcessSuspended(Pid) { return false; }
void ThreadSchedulerEngine::removeDeadProcess(Pid) {}

} // namespace corvane
