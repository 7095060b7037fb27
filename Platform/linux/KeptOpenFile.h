#pragma once
// A /proc or /sys file read again and again, as the one-second tick does: the descriptor stays open and
// each read starts over at offset 0, where the kernel generates the text afresh. That spares the path
// walk and the open and close of every read. Any other file (a fixture tree, say) may be replaced
// between reads, so it is opened anew each time.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

// How recent a read of a shared file (/proc/stat, /proc/meminfo) its readers in one tick share: far
// below the tick, far above the moment between the readers.
inline constexpr std::chrono::milliseconds kSharedReadAge{50};

class KeptOpenFile {
public:
    explicit KeptOpenFile(std::filesystem::path path, std::size_t maxBytes = 1 << 16);
    ~KeptOpenFile();
    KeptOpenFile(const KeptOpenFile&) = delete;
    KeptOpenFile& operator=(const KeptOpenFile&) = delete;

    // The whole file, at most maxBytes; none when it cannot be opened or read.
    std::optional<std::string> read();
    // The text of a read at most maxAge ago, else a new read. Only a kept descriptor's text is reused:
    // an ordinary file is read anew every time.
    std::optional<std::string> readRecent(std::chrono::milliseconds maxAge);
    // Whether a descriptor is being kept between reads (only for files of /proc and /sys).
    bool keepsDescriptor() const;

    const std::filesystem::path& path() const { return path_; }

    // One instance per path for the whole process, so readers of the same file in one tick (the CPU load
    // and the CPU energy channels both read /proc/stat; the memory figures and the process table's swap
    // check, /proc/meminfo) can share a read.
    static std::shared_ptr<KeptOpenFile> shared(const std::filesystem::path& path, std::size_t maxBytes = 1 << 16);

private:
    std::optional<std::string> readOpened();
    void closeDescriptor();

    std::filesystem::path path_;
    std::size_t maxBytes_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    std::string buffer_;
    std::optional<std::string> last_;
    std::chrono::steady_clock::time_point lastAt_{};
};

} // namespace corvane
