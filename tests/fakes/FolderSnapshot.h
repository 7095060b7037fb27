#pragma once
// Everything under a folder as one comparable text: each entry's relative path, kind, permission
// bits and content (a symlink's target), so a test can show that a failed write changed nothing.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace corvane::testing {

inline std::string folderSnapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::set<std::string> lines;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const fs::path path = it->path();
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        std::string line = path.lexically_relative(root).string() + " " + std::to_string(info.st_mode & 07777) + " ";
        if (S_ISLNK(info.st_mode)) {
            line += "-> " + fs::read_symlink(path).string();
        } else if (S_ISDIR(info.st_mode)) {
            line += "folder";
        } else if (!S_ISREG(info.st_mode)) {
            line += "special"; // a FIFO or device is never opened: that could block
        } else {
            std::ifstream in(path, std::ios::binary);
            line += "file " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        lines.insert(line);
    }
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

} // namespace corvane::testing
