#pragma once
// A /proc or /sys file read again and again, as the one-second tick does: the descriptor stays open and
// each read starts over at offset 0, where the kernel generates the text afresh. That spares the path
// walk and the open and close of every read. Any other file (a fixture tree, say) may be replaced
// between reads, so it is opened anew each time.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

class KeptOpenFile {
public:
    explicit KeptOpenFile(std::filesystem::path path, std::size_t maxBytes = 1 << 16);
    ~KeptOpenFile();
    KeptOpenFile(const KeptOpenFile&) = delete;
    KeptOpenFile& operator=(const KeptOpenFile&) = delete;

    // The whole file, at most maxBytes; none when it cannot be opened or read.
    std::optional<std::string> read();
    // Whether a descriptor is being kept between reads (only for files of /proc and /sys).
    bool keepsDescriptor() const;

    const std::filesystem::path& path() const { return path_; }

private:
    std::optional<std::string> readOpened();
    void closeDescriptor();

    std::filesystem::path path_;
    std::size_t maxBytes_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    std::string buffer_;
};

} // namespace corvane
