// Prints each descriptor open in this process, one per line, leaving out the one used to list them.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>

int main() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 2;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (std::atoi(entry->d_name) == own) continue;
        std::printf("%s\n", entry->d_name);
    }
    closedir(dir);
    return 0;
}
