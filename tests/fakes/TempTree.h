#pragma once
// A throw-away directory tree for the /proc and /sys readers.

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace corvane::testing {

struct TempTree {
    std::filesystem::path root;
    TempTree() {
        char pattern[] = "/tmp/corvane-tree-XXXXXX";
        root = ::mkdtemp(pattern);
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    void write(const std::string& relative, const std::string& content) const {
        auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    void mkdir(const std::string& relative) const { std::filesystem::create_directories(root / relative); }
};

} // namespace corvane::testing
