// Stores one integer setting as another user: core_settings_as_user <uid> <file> <key> <value>.
// Run as root it first drops to <uid> (group alike), so permission bits hold for it as they do for
// an ordinary user. Prints "saved" or the reason the write failed.
#include "Engine/UserDefaults.h"

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const auto id = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0)) {
        std::printf("cannot drop privileges\n");
        return 3;
    }
    if (::geteuid() == 0) return 3;
    corvane::FileUserDefaults defaults(argv[2]);
    const auto saved = defaults.setInteger(argv[3], std::strtoll(argv[4], nullptr, 10));
    std::printf("%s\n", saved ? "saved" : saved.reason.c_str());
    return 0;
}
