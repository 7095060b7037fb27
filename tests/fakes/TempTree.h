#pragma once
// A private directory tree, removed with everything in it when the test ends: a stand-in for /proc,
// /sys, HOME or a config folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corvane::testing {

class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    }
    ~TempTree() {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Exactly these bytes at root/relative, creating folders.
    void write(const std::filesystem::path& relative, const std::string& content) const {
        std::filesystem::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary | std::ios::trunc) << content;
    }
    // The content and a line end, as sysfs attributes read.
    void writeLine(const std::filesystem::path& relative, const std::string& content) const {
        write(relative, content + "\n");
    }
    std::string read(const std::filesystem::path& relative) const {
        std::ifstream in(root_ / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void mkdir(const std::filesystem::path& relative) const { std::filesystem::create_directories(root_ / relative); }

private:
    std::filesystem::path root_;
};

} // namespace corvane::testing
