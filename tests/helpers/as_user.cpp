// Runs a program as another user: as_user <uid> <program> [arguments...]. Run as root it drops to
// <uid> (group alike, no supplementary groups) first, so permission bits hold for the program as
// they do for an ordinary user; otherwise it runs the program as it is.
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const uid_t id = static_cast<uid_t>(strtoul(argv[1], nullptr, 10));
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0 || geteuid() == 0)) {
        printf("cannot drop privileges\n");
        return 3;
    }
    execv(argv[2], argv + 2);
    perror("execv");
    return 127;
}
