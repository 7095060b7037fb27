// Takes the name given in hex as argv[1] (any bytes, as a process may choose), touches argv[2] MiB of
// anonymous memory, says "ready", and holds it until it is killed. With argv[3] and argv[4] it grows
// by argv[3] MiB every argv[4] milliseconds meanwhile, as a leaking process does, up to 1 GiB.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

__attribute__((no_sanitize("address", "thread", "undefined"))) bool touchMiB(std::size_t mebibytes) {
    const std::size_t size = mebibytes << 20;
    if (size == 0) return true;
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return false;
    const long page = ::sysconf(_SC_PAGESIZE);
    auto* bytes = static_cast<volatile char*>(block);
    for (std::size_t offset = 0; offset < size; offset += static_cast<std::size_t>(page)) bytes[offset] = 0x5a;
    return true;
}

std::string fromHex(const char* hex) {
    std::string bytes;
    for (std::size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string name = fromHex(argv[1]);
    ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    if (!touchMiB(std::strtoul(argv[2], nullptr, 10))) return 1;
    const std::size_t growth = argc > 4 ? std::strtoul(argv[3], nullptr, 10) : 0;
    const int stepMs = argc > 4 ? std::atoi(argv[4]) : -1;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    std::size_t total = std::strtoul(argv[2], nullptr, 10);
    while (true) {
        if (growth == 0 || total + growth > 1024) {
            ::pause();
            continue;
        }
        const timespec step{stepMs / 1000, (stepMs % 1000) * 1000000L};
        ::nanosleep(&step, nullptr);
        if (!touchMiB(growth)) return 1;
        total += growth;
    }
}
