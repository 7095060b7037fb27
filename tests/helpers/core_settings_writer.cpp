// Writes its own settings key many times: core_settings_writer <file> <writer> <count>.
// Writer w stores w * 1000 + i under "Corvane.Writer<w>" on its i-th write.
#include "Engine/UserDefaults.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    corvane::FileUserDefaults defaults(argv[1]);
    const int writer = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    const std::string key = "Corvane.Writer" + std::to_string(writer);
    for (int i = 0; i < count; ++i) {
        if (!defaults.setInteger(key, writer * 1000 + i)) {
            std::fprintf(stderr, "write %d failed\n", i);
            return 1;
        }
    }
    return 0;
}
