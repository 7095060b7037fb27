// corvane-helper: run as root through pkexec for what Corvane cannot do as the user. Exit 0 when
// done, 1 when the system refused (the reason on standard error), 2 for a malformed request; never
// 126 or 127, which pkexec keeps for "not authorised".
#include "Helper/HelperVerbs.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
    using namespace corvane::helper;
    if (::geteuid() != 0) {
        std::cerr << "corvane-helper: must run as root (through pkexec)\n";
        return 1;
    }
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParseResult parsed = parseRequest(words);
    if (const auto* refusal = std::get_if<std::string>(&parsed)) {
        std::cerr << "corvane-helper: " << *refusal << "\n" << usageText();
        return 2;
    }
    const corvane::OperationResult outcome = runRequest(std::get<Request>(parsed), Roots{});
    if (!outcome.success) {
        std::cerr << outcome.message << "\n";
        return 1;
    }
    if (!outcome.message.empty()) std::cout << outcome.message << "\n";
    return 0;
}
