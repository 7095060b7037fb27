#pragma once
// A throw-away directory tree standing in for /sys in reader tests.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::testing {

class TempSysfsTree {
public:
    TempSysfsTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-sys-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    ~TempSysfsTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempSysfsTree(const TempSysfsTree&) = delete;
    TempSysfsTree& operator=(const TempSysfsTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes content (plus a newline, as sysfs does) to root/relative, creating folders.
    void write(const std::string& relative, const std::string& content, bool newline = true) {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content << (newline ? "\n" : "");
    }
    void mkdir(const std::string& relative) { std::filesystem::create_directories(root_ / relative); }

private:
    std::filesystem::path root_;
};

} // namespace corvane::testing
