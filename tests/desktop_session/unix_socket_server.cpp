// Listens on the Unix socket named by argument 1 ('@' first: an abstract name), says "listening", and
// waits to be ended: a display server's socket, as far as its peer's credentials go.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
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
    std::puts("listening");
    std::fflush(stdout);
    for (;;) pause();
}
