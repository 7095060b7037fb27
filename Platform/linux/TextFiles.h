#pragma once
// Small, bounded readers for /proc and /sys files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Whole file, at most maxBytes; none when it cannot be opened or read.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes = 1 << 16);

// The file's first line without its line end.
std::optional<std::string> readFirstLine(const std::filesystem::path& path);

// Plain decimal (optionally signed), surrounding whitespace allowed; none on anything else or overflow.
std::optional<std::int64_t> parseInt64(std::string_view text);
std::optional<std::uint64_t> parseUInt64(std::string_view text);

std::string_view trim(std::string_view text);

// Calls visit(line) for each line of text, without its line end; a last line need not end in one.
template <typename Visit> void forEachLine(std::string_view text, Visit visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        visit(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

} // namespace corvane
