/*
 * Turns command-line words into lower-case text and range-checked integers. Both number parsers
 * share one template, which reports bad input as an empty optional and never throws or wraps
 * round.
 */
#include "CLI/ArgumentParsing.h"

#include "Models/Utf8Text.h"

#include <limits>

namespace corvane {

std::string lowercased(std::string_view text) { return lowercasedUtf8(text); }

namespace {

template <typename Int> std::optional<Int> parseSignedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Rejects empty text as well as a sign with nothing after it.
    if (text.empty()) return std::nullopt;
    // Accumulate towards the negative side so that the minimum value fits.
    Int value = 0;
    constexpr Int kMin = std::numeric_limits<Int>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const Int digit = static_cast<Int>(c - '0');
        // Tests before multiplying, since signed overflow is undefined. For 32 bits and a value of
        // -214748364, the digit 8 gives a bound of -214748364 and passes, reaching the minimum
        // -2147483648; the digit 9 gives -214748363 and is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = static_cast<Int>(value * 10 - digit);
    }
    if (negative) return value;
    // The minimum has no positive counterpart: 2147483648 without a minus sign ends here for 32
    // bits, and negating it would overflow.
    if (value == kMin) return std::nullopt;
    return static_cast<Int>(-value);
}

} // namespace

std::optional<std::int32_t> parsePid(std::string_view text) { return parseSignedDecimal<std::int32_t>(text); }
std::optional<std::int64_t> parsePercent(std::string_view text) { return parseSignedDecimal<std::int64_t>(text); }

} // namespace corvane
