#include "Platform/CommandRunner.h"

namespace corvane {

namespace {

// Placeholder until the posix_spawn runner lands: nothing can be started.
class UnavailableRunner final : public CommandRunner {
public:
    CommandResult run(const std::string&, const std::vector<std::string>&, CaptureMode) override { return {}; }
    CommandResult runAndWait(const std::string&) override { return {}; }
};

} // namespace

std::shared_ptr<CommandRunner> systemCommandRunner() {
    static const auto runner = std::make_shared<UnavailableRunner>();
    return runner;
}

} // namespace corvane
