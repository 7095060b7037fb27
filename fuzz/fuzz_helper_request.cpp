// The privileged helper's argument parsing: NUL-separated words. A request that parses holds only
// checked words: device names, fixed words, small numbers; never a path.
#include "Helper/HelperVerbs.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    const auto parsed = corvane::helper::parseRequest(words);
    if (const auto* request = std::get_if<corvane::helper::Request>(&parsed)) {
        for (const std::string& word : request->arguments) {
            if (word.empty() || word.size() > 32) __builtin_trap();
            if (word.find('/') != std::string::npos || word == "." || word == "..") __builtin_trap();
            if (word.front() == '-' || word.front() == '.') __builtin_trap();
        }
    }
    return 0;
}
