// Duty-cycles a process with the real scheduler, then ends in the way asked:
//   core_pwm_holder <pid> <percent> wait|return|segv|abort|suspend
// Prints "ready <watcher pid>" once the cycle runs; the other endings follow after a random short delay.
// "suspend" suspends the process after a few cycles, then waits like "wait".
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/LinuxResumeGuard.h"
#include "Subsystems/ThreadScheduler.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test that started us
    if (argc < 4) return 2;
    const corvane::Pid pid = std::atoi(argv[1]);
    const std::int64_t percent = std::atoll(argv[2]);
    const std::string mode = argv[3];

    auto guard = std::make_shared<corvane::LinuxResumeGuard>();
    corvane::ThreadSchedulerEngine engine(std::make_shared<corvane::LinuxProcessControl>(), guard);
    engine.setPWMDutyCycle(pid, corvane::DutyCyclePercent::from(percent));
    if (mode == "suspend") {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!engine.suspendProcess(pid)) return 3;
    }
    std::printf("ready %d\n", guard->watcherPid());
    std::fflush(stdout);

    if (mode == "suspend") {
        for (;;) pause();
    }
    std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(random)));
    if (mode == "return") return 0;
    if (mode == "abort") std::abort();
    if (mode == "segv") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    for (;;) pause(); // until the test signals us
}
