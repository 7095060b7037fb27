/*
 * Runs no process: both run methods log the call and return whatever lookup() finds among the
 * answers scripted beforehand. One mutex guards the scripts and the log, so commands may come from
 * several threads while the test reads calls().
 */
#pragma once
// Records every command and answers with scripted results (default: started, exit 0, no output).

#include "Platform/CommandRunner.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

struct RecordedCommand {
    std::string launchPath;
    std::vector<std::string> arguments;
    std::optional<CaptureMode> mode; // none for run-and-wait

    bool operator==(const RecordedCommand&) const = default;
};

class FakeCommandRunner final : public CommandRunner {
public:
    // Result for an exact path + arguments; otherwise for the path alone; otherwise the default.
    void answer(const std::string& path, const std::vector<std::string>& args, CommandResult result) {
        // Scripting the same path and arguments again replaces the earlier answer.
        std::lock_guard lock(mutex_);
        exact_[{path, args}] = std::move(result);
    }
    void answerPath(const std::string& path, CommandResult result) {
        std::lock_guard lock(mutex_);
        byPath_[path] = std::move(result);
    }
    void setDefault(CommandResult result) {
        std::lock_guard lock(mutex_);
        default_ = std::move(result);
    }

    CommandResult run(const std::string& launchPath, const std::vector<std::string>& arguments,
                      CaptureMode mode) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({launchPath, arguments, mode});
        return lookup(launchPath, arguments);
    }
    CommandResult runAndWait(const std::string& launchPath) override {
        std::lock_guard lock(mutex_);
        // Logged with an empty mode, which tells it apart from a run() without arguments; both
        // share the same scripted answers.
        calls_.push_back({launchPath, {}, std::nullopt});
        return lookup(launchPath, {});
    }

    std::vector<RecordedCommand> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Forgets the log only; scripted answers stay in force.
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    static CommandResult output(std::string text, int status = 0) { return {true, status, std::move(text)}; }
    static CommandResult notStarted() { return {false, std::nullopt, ""}; }

private:
    // The caller must hold mutex_, which is not recursive. With exit 1 scripted for /bin/a with -x
    // and exit 2 for /bin/a alone, -x gives 1, -y gives 2, and /bin/b gives default_.
    CommandResult lookup(const std::string& path, const std::vector<std::string>& args) const {
        if (auto it = exact_.find({path, args}); it != exact_.end()) return it->second;
        if (auto it = byPath_.find(path); it != byPath_.end()) return it->second;
        return default_;
    }

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::vector<std::string>>, CommandResult> exact_;
    std::map<std::string, CommandResult> byPath_;
    CommandResult default_{true, 0, ""};
    std::vector<RecordedCommand> calls_;
};

} // namespace corvane::testing
