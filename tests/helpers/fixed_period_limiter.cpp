// The least a limiter with a fixed 100 ms period can do: `fixed_period_limiter <pid> <percent>` continues the
// process at the start of each period and stops it `percent` ms later, through a pidfd, and does nothing else
// (no reading, no loop, no guard). The pwm bench runs it beside the real limiters: what it spends is the
// floor of any limiter that keeps that period. Ends on SIGTERM or SIGINT with the process continued.
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_done = 0;

void onSignal(int) { g_done = 1; }

int sendSignal(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

timespec later(timespec at, long ns) {
    at.tv_nsec += ns;
    while (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
    return at;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const long pid = std::atol(argv[1]);
    const long percent = std::atol(argv[2]);
    if (pid <= 0 || percent < 1 || percent > 99) return 2;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0U));
    if (pidfd < 0) return 1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    constexpr long kPeriodNs = 100'000'000L;
    timespec period{};
    clock_gettime(CLOCK_MONOTONIC, &period);
    while (g_done == 0) {
        if (sendSignal(pidfd, SIGCONT) != 0) return 1; // the process has ended
        const timespec stopAt = later(period, percent * kPeriodNs / 100);
        // A signal cuts a sleep short; the loop then ends with the process continued.
        if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &stopAt, nullptr) != 0 || g_done != 0) break;
        sendSignal(pidfd, SIGSTOP);
        period = later(period, kPeriodNs);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &period, nullptr);
    }
    sendSignal(pidfd, SIGCONT);
    return 0;
}
