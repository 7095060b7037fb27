// Spins on every thread until killed: `busy_threads [extra-threads]`. Prints "ready" once all threads run.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace {
std::atomic<unsigned long> g_sink{0};
[[noreturn]] void spin() {
    for (;;) g_sink.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test that started us
    const int extra = argc > 1 ? std::atoi(argv[1]) : 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < extra; ++i) threads.emplace_back(spin);
    std::puts("ready");
    std::fflush(stdout);
    spin();
}
