#pragma once
// A copy of a program in a fresh folder that every user may enter, for tests that run it as another
// user: the build tree may sit inside a folder only its owner can enter (a clone in root's home, or
// in a `mktemp -d` folder), where that user cannot reach the built program.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace corvane::testing {

class ReachableCopy {
public:
    explicit ReachableCopy(const std::filesystem::path& program) {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "corvane-reachable-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        std::error_code failed;
        fs::copy_file(program, folder_ / program.filename(), failed);
        if (failed || ::chmod(folder_.c_str(), 0755) != 0 ||
            ::chmod((folder_ / program.filename()).c_str(), 0755) != 0) {
            return;
        }
        path_ = (folder_ / program.filename()).string();
    }
    ~ReachableCopy() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;

    // The copy's path; empty when it could not be made.
    const std::string& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::string path_;
};

} // namespace corvane::testing
