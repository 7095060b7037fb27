// Any executable path, quoted for an autostart entry's Exec, must read back as exactly one argument
// equal to the path (with '%%' read as '%', as launchers do).

#include "Platform/linux/XdgAutostartLoginItem.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    // A path holds no NUL; a newline would end the key-file line before quoting matters.
    if (path.find('\0') != std::string::npos || path.find('\n') != std::string::npos) return 0;
    const std::string quoted = corvane::desktopEntryQuoted(path);
    std::string unescaped;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        unescaped += quoted[i];
        if (quoted[i] == '%' && i + 1 < quoted.size() && quoted[i + 1] == '%') ++i;
    }
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(unescaped.c_str(), &argc, &argv, nullptr)) std::abort();
    if (argc != 1 || path != argv[0]) std::abort();
    g_strfreev(argv);
    return 0;
}
