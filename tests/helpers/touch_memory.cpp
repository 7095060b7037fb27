// Touches the given number of MiB of anonymous memory, says "ready", and holds it until stdin closes.
// With "busy" after the size, a second thread keeps one CPU busy meanwhile.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// Written page by page without sanitizer instrumentation, so a sanitizer's shadow memory does not grow with it
// and the footprint stays the amount asked for.
__attribute__((no_sanitize("address", "thread", "undefined"))) void touch(volatile char* block, std::size_t size) {
    const long page = ::sysconf(_SC_PAGESIZE);
    for (std::size_t offset = 0; offset < size; offset += static_cast<std::size_t>(page)) block[offset] = 0x5a;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const std::size_t size = mebibytes << 20;
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return 1;
    touch(static_cast<volatile char*>(block), size);
    std::atomic<bool> done{false};
    std::thread spinner;
    if (argc > 2 && std::strcmp(argv[2], "busy") == 0) {
        spinner = std::thread([&done] {
            while (!done.load(std::memory_order_relaxed)) {}
        });
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {}
    done = true;
    if (spinner.joinable()) spinner.join();
    return 0;
}
