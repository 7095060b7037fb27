#include "Platform/linux/KeptOpenFile.h"

#include <cerrno>
#include <map>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace corvane {

namespace {

bool isKernelGenerated(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    return info.f_type == PROC_SUPER_MAGIC || info.f_type == SYSFS_MAGIC;
}

} // namespace

KeptOpenFile::KeptOpenFile(std::filesystem::path path, std::size_t maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes) {}

KeptOpenFile::~KeptOpenFile() { closeDescriptor(); }

bool KeptOpenFile::keepsDescriptor() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

void KeptOpenFile::closeDescriptor() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::shared_ptr<KeptOpenFile> KeptOpenFile::shared(const std::filesystem::path& path, std::size_t maxBytes) {
    static std::mutex registryMutex;
    static std::map<std::filesystem::path, std::weak_ptr<KeptOpenFile>> registry;
    std::lock_guard lock(registryMutex);
    auto& slot = registry[path];
    auto file = slot.lock();
    if (!file || file->maxBytes_ < maxBytes) {
        file = std::make_shared<KeptOpenFile>(path, maxBytes);
        slot = file;
    }
    return file;
}

std::optional<std::string> KeptOpenFile::readRecent(std::chrono::milliseconds maxAge) {
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (fd_ >= 0 && last_ && now >= lastAt_ && now - lastAt_ <= maxAge) return last_;
    }
    auto text = read();
    std::lock_guard lock(mutex_);
    if (fd_ >= 0 && text) {
        last_ = text;
        lastAt_ = std::chrono::steady_clock::now();
    } else {
        last_.reset();
    }
    return text;
}

std::optional<std::string> KeptOpenFile::read() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        if (auto text = readOpened()) return text;
        // A kept descriptor can go stale (a device removed, say): open the path once more.
        closeDescriptor();
    }
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return std::nullopt;
    auto text = readOpened();
    if (!text || !isKernelGenerated(fd_)) closeDescriptor();
    return text;
}

std::optional<std::string> KeptOpenFile::readOpened() {
    // One large read from offset 0 gets a generated file whole, as one consistent snapshot; the loop
    // only goes on for a file larger than the buffer.
    if (buffer_.size() < 4096) buffer_.resize(4096);
    std::size_t filled = 0;
    while (filled < maxBytes_) {
        if (filled == buffer_.size()) buffer_.resize(std::min(buffer_.size() * 2, maxBytes_));
        const std::size_t want = std::min(buffer_.size(), maxBytes_) - filled;
        const ssize_t n = ::pread(fd_, buffer_.data() + filled, want, static_cast<off_t>(filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        // The kernel generates these files whole on the first read: a short read is the end.
        if (static_cast<std::size_t>(n) < want) break;
    }
    return std::string(buffer_.data(), std::min(filled, maxBytes_));
}

} // namespace corvane
