/*
 * Reads small text files under a size cap and turns short text into integers. readFirstLine builds
 * on readSmallFile, and both parsers trim first, so a value that still carries its line end
 * parses. A failed read or parse gives nullopt, which callers must keep apart from an empty string
 * or zero.
 */
#include "Platform/linux/TextFiles.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes) {
    // Raw read(2): /proc and /sys report size 0, so iostreams' size guesses do not help.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string data;
    char buffer[4096];
    // The cap is tested between reads, so data can overshoot by less than one buffer: with
    // maxBytes 5000, two full reads give 8192 bytes and the resize below cuts them to 5000.
    while (data.size() < maxBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            // An error partway drops what was already read, so a caller never takes a partial file
            // for a whole one.
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (data.size() > maxBytes) {
        data.resize(maxBytes);
    }
    return data;
}

std::optional<std::string> readFirstLine(const std::filesystem::path& path) {
    auto data = readSmallFile(path);
    if (!data) return std::nullopt;
    const auto end = data->find('\n');
    if (end != std::string::npos) data->resize(end);
    return data;
}

std::string_view trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
    text = trim(text);
    // from_chars accepts a leading minus but not a plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The ptr test rejects trailing text: "12a" converts 12 but stops at the 'a'.
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parseUInt64(std::string_view text) {
    text = trim(text);
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace corvane
