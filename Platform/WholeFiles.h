#pragma once
// Small files of the user's that are read and replaced whole: the settings file, the login items.

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct WholeFileRead {
    enum class Outcome { read, missing, failed };
    Outcome outcome = Outcome::missing;
    std::string bytes;  // what was read
    std::string reason; // when failed, why: "<path>: <system error>"
};

// Missing means nothing is there (no file, or a folder on the way is not one); any other failure to
// open or read, a folder in its place included, is a failure that the caller must not mistake for absence.
WholeFileRead readWholeFile(const std::string& path);

// Replaces the file with exactly these bytes: a new file in the same folder, created exclusively,
// written, flushed and renamed over the old one. A reader sees the old or the new file whole, and a
// symlink at the path is itself replaced, never written through. None on success, else why not.
std::optional<std::string> replaceWholeFile(const std::string& path, std::string_view bytes,
                                            unsigned permissions = 0644);

// Unlinks the file or symlink at the path (never what a symlink names, never a folder); nothing there
// counts as removed. None on success, else why not.
std::optional<std::string> removeWholeFile(const std::string& path);

} // namespace corvane
