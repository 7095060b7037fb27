/*
 * Works out from a QEMU process's arguments which unix sockets its QMP monitors listen on.
 * splitCommandLine cuts the raw zero-separated text into arguments; qmpSocketPaths then looks at
 * each option together with the argument after it and hands the value to the parsing helpers.
 * Paths given to -qmp are taken at once, while chardevs and control monitors are gathered apart
 * and joined by id after the walk. What does not fit is passed over without an error, so the
 * result may be empty.
 */
#include "Platform/linux/QemuCommandLine.h"

#include <algorithm>
#include <map>
#include <optional>

namespace corvane {

namespace {

// A QEMU option value: comma-separated parts, a doubled comma standing for one comma.
std::vector<std::string> splitOptionValue(std::string_view value) {
    // Starting with one empty part means the result is never empty, which lets callers read
    // parts[0] unchecked. The value "a,,b,c" gives "a,b" and "c".
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != ',') {
            parts.back() += value[i];
        } else if (i + 1 < value.size() && value[i + 1] == ',') {
            parts.back() += ',';
            ++i;
        } else {
            parts.emplace_back();
        }
    }
    return parts;
}

// key=value parts; a bare part is its key with an empty value.
std::map<std::string, std::string, std::less<>> keyedParts(const std::vector<std::string>& parts, std::size_t from) {
    std::map<std::string, std::string, std::less<>> keyed;
    for (std::size_t i = from; i < parts.size(); ++i) {
        const auto equals = parts[i].find('=');
        if (equals == std::string::npos) {
            keyed.emplace(parts[i], "");
        } else {
            // Only the first equals sign splits: "path=/run/a=b" has the value "/run/a=b". When a
            // key comes twice, emplace keeps the first value.
            keyed.emplace(parts[i].substr(0, equals), parts[i].substr(equals + 1));
        }
    }
    return keyed;
}

bool isOn(const std::map<std::string, std::string, std::less<>>& keyed, std::string_view key) {
    const auto it = keyed.find(key);
    return it != keyed.end() &&
           (it->second.empty() || it->second == "on" || it->second == "yes" || it->second == "true");
}

std::string_view optionName(std::string_view argument) {
    if (argument.starts_with("--")) return argument.substr(2);
    if (argument.starts_with("-")) return argument.substr(1);
    // An empty name marks an argument that is no option; it matches none of the names the caller
    // compares with.
    return {};
}

struct UnixChardev {
    std::string id;
    std::string path;
};

std::optional<UnixChardev> unixSocketChardev(std::string_view value) {
    const auto parts = splitOptionValue(value);
    // The back end is the first part, bare or as backend=.
    const bool bareBackend = parts[0].find('=') == std::string::npos;
    // In "socket,id=m,path=/run/q" the first part is the bare back end, so keys start at part 1.
    // In "backend=socket,id=m" they start at part 0, where the back end is then looked up.
    const auto keyed = keyedParts(parts, bareBackend ? 1 : 0);
    const auto backend = bareBackend ? parts[0] : (keyed.contains("backend") ? keyed.at("backend") : "");
    if (backend != "socket") return std::nullopt;
    const auto id = keyed.find("id");
    const auto path = keyed.find("path");
    if (id == keyed.end() || path == keyed.end() || path->second.empty() || isOn(keyed, "abstract")) {
        return std::nullopt;
    }
    return UnixChardev{id->second, path->second};
}

// `-qmp unix:PATH,server=on,wait=off`: the path up to the first plain comma.
std::optional<std::string> qmpUnixPath(std::string_view value) {
    if (!value.starts_with("unix:")) return std::nullopt;
    const auto parts = splitOptionValue(value.substr(5));
    if (parts[0].empty() || isOn(keyedParts(parts, 1), "abstract")) return std::nullopt;
    return parts[0];
}

} // namespace

std::vector<std::string> splitCommandLine(std::string_view raw) {
    std::vector<std::string> arguments;
    std::size_t at = 0;
    while (at < raw.size()) {
        auto end = raw.find('\0', at);
        // The last argument may lack its zero byte; it then runs to the end of the text.
        if (end == std::string_view::npos) end = raw.size();
        arguments.emplace_back(raw.substr(at, end - at));
        at = end + 1;
    }
    return arguments;
}

std::vector<std::string> qmpSocketPaths(const std::vector<std::string>& arguments) {
    std::vector<std::string> paths;
    std::vector<UnixChardev> chardevs;
    std::vector<std::string> controlMonitors; // chardev ids, in order
    // The last argument is not read as an option, since no value could follow it.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        const auto option = optionName(arguments[i]);
        const std::string_view value = arguments[i + 1];
        if (option == "qmp" || option == "qmp-pretty") {
            if (auto path = qmpUnixPath(value)) paths.push_back(*path);
            // Steps over the value too, so that one beginning with a dash is not read as the next
            // option.
            ++i;
        } else if (option == "chardev") {
            if (auto chardev = unixSocketChardev(value)) chardevs.push_back(*chardev);
            ++i;
        } else if (option == "mon") {
            const auto keyed = keyedParts(splitOptionValue(value), 0);
            const auto mode = keyed.find("mode");
            const auto chardev = keyed.find("chardev");
            if (mode != keyed.end() && mode->second == "control" && chardev != keyed.end()) {
                controlMonitors.push_back(chardev->second);
            }
            ++i;
        }
    }
    // Joined only after the walk, so a -mon may stand before the -chardev it names. These paths
    // follow the -qmp ones in the result, and an id without a matching unix chardev adds nothing.
    for (const std::string& id : controlMonitors) {
        // libvirt's monitor is libvirt's alone, whatever its path.
        if (id == "charmonitor") continue;
        const auto it =
            std::find_if(chardevs.begin(), chardevs.end(), [&](const UnixChardev& c) { return c.id == id; });
        if (it != chardevs.end()) paths.push_back(it->path);
    }
    return paths;
}

} // namespace corvane
