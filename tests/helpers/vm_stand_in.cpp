// Stands in for a virtual machine's host process: two threads, "ready" on stdout once both run,
// then it lives until its standard input closes (or two minutes pass).
#include <thread>
#include <unistd.h>

int main() {
    ::alarm(120);
    std::thread worker([] {
        for (;;) ::pause();
    });
    worker.detach();
    (void)!::write(STDOUT_FILENO, "ready\n", 6);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
    ::_exit(0);
}
