// Spins on every thread until killed: `busy_threads [extra-threads] [varying]`. With "varying" every thread
// spins half a second, then sleeps half a second, in step. Prints "ready" once all threads run.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace {
std::atomic<unsigned long> g_sink{0};
bool g_varying = false;
const auto g_start = std::chrono::steady_clock::now();

[[noreturn]] void spin() {
    for (;;) {
        g_sink.fetch_add(1, std::memory_order_relaxed);
        if (!g_varying || (g_sink.load(std::memory_order_relaxed) & 0xfff) != 0) continue;
        const auto since = std::chrono::steady_clock::now() - g_start;
        if (since % std::chrono::seconds(1) >= std::chrono::milliseconds(500)) {
            std::this_thread::sleep_until(g_start + std::chrono::duration_cast<std::chrono::seconds>(since) +
                                          std::chrono::seconds(1));
        }
    }
}
} // namespace

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test that started us
    const int extra = argc > 1 ? std::atoi(argv[1]) : 0;
    g_varying = argc > 2 && std::strcmp(argv[2], "varying") == 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < extra; ++i) threads.emplace_back(spin);
    std::puts("ready");
    std::fflush(stdout);
    spin();
}
