// Writes one settings key many times: core_settings_writer <file> int|string <writer> <count>.
// Integer writers store 50 + writer; string writers store "writer-<writer>-<i>".
#include "Engine/UserDefaults.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    corvane::FileUserDefaults defaults(argv[1]);
    const std::string kind = argv[2];
    const int writer = std::atoi(argv[3]);
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
        const bool ok = kind == "int" ? defaults.setInteger(corvane::kChargeLimitKey, 50 + writer)
                                      : defaults.setString(corvane::kMenuBarDisplayModeKey,
                                                           "writer-" + std::to_string(writer) + "-" + std::to_string(i));
        if (!ok) {
            std::fprintf(stderr, "write %d failed\n", i);
            return 1;
        }
    }
    return 0;
}
