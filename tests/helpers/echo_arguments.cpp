// Prints each argument after the program name as "<length>:<bytes>\n", so every byte is visible.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::printf("%zu:%s\n", std::strlen(argv[i]), argv[i]);
    }
    return 0;
}
