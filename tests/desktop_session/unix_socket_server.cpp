// Listens on the Unix socket named by argument 1 ('@' first: an abstract name), says "listening", and
// waits to be ended: a display server's socket, as far as its peer's credentials go. With "hand-off" as
// argument 2 it gives the socket to a child of its own and closes it, as a compositor hands Xwayland its
// sockets, and says "listening <child's pid>"; the child ends with us.
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    const std::size_t length = std::strlen(argv[1]);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (length == 0 || length >= sizeof address.sun_path) return 2;
    std::memcpy(address.sun_path, argv[1], length);
    const bool abstract = argv[1][0] == '@';
    if (abstract) address.sun_path[0] = '\0';
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (abstract ? 0 : 1));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0) {
        std::perror("listen");
        return 1;
    }
    if (argc == 3) {
        const pid_t parent = getpid();
        const pid_t child = fork();
        if (child < 0) return 1;
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            for (;;) pause();
        }
        close(fd);
        std::printf("listening %d\n", static_cast<int>(child));
    } else {
        std::puts("listening");
    }
    std::fflush(stdout);
    for (;;) pause();
}
