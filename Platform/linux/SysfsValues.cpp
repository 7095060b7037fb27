#include "Platform/linux/SysfsValues.h"

#include "Platform/linux/TextFiles.h"

#include <algorithm>

namespace corvane {

std::optional<std::string> readSysfsText(const std::filesystem::path& path) {
    auto line = readFirstLine(path);
    if (!line) return std::nullopt;
    return std::string(trim(*line));
}

std::optional<std::int64_t> readSysfsInteger(const std::filesystem::path& path, std::int64_t min, std::int64_t max) {
    auto text = readSysfsText(path);
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    while (!digits.empty() && ((digits.back() >= 'a' && digits.back() <= 'z') ||
                               (digits.back() >= 'A' && digits.back() <= 'Z'))) {
        digits.remove_suffix(1);
    }
    if (digits.empty() || digits.back() < '0' || digits.back() > '9') return std::nullopt;
    auto value = parseInt64(digits);
    if (!value || *value < min || *value > max) return std::nullopt;
    return value;
}

std::vector<std::string> sortedEntryNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return names;
    // The non-throwing increment: an entry vanishing mid-listing only ends the listing.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace corvane
