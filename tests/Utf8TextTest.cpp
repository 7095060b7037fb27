/*
 * Checks helpers that turn arbitrary bytes into text fit to store or to show. Repair replaces
 * broken UTF-8 with U+FFFD, the displayable form also replaces control and bidirectional
 * characters, and the width helpers cut and pad by terminal columns, not bytes. The tests share
 * the replacement string and one sample that must pass through unchanged, and keep no state
 * between them.
 */
#include "Models/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace corvane;

namespace {

constexpr const char* R = "\xEF\xBF\xBD"; // U+FFFD
// Holds characters of two, three and four bytes, so a repair that mishandles one encoded length
// changes it.
constexpr const char* kValid = "Gr\xC3\xBC\xC3\x9F \xE6\x97\xA5 \xF0\x9F\x98\x80";

std::string r(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += R;
    return out;
}

} // namespace

TEST(Utf8Text, EachMaximalSubpartBecomesOneReplacement) {
    struct Case {
        const char* label;
        std::string input;
        std::string expected;
    };
    // A cut E6 97 is still a proper start, so it costs one U+FFFD; 80 may not follow E0, so E0 80
    // 80 costs three. Literals are split where the next letter would be read as a hex digit of the
    // escape, and the NUL case passes its length because a plain literal would stop at the NUL.
    const Case cases[] = {
        {"valid text is kept", kValid, kValid},
        {"three-byte character cut after two", "ab\xE6\x97", "ab" + r(1)},
        {"four-byte character cut after three, then text",
         "c\xF0\x9F\x98"
         "d",
         "c" + r(1) + "d"},
        {"lone lead byte at the end", "d\xC3", "d" + r(1)},
        {"stray continuation bytes, one each",
         "\x80\xBF"
         "x",
         r(2) + "x"},
        {"bytes that never start a character", "\xC0\xC1\xF5\xFF", r(4)},
        {"overlong three-byte form", "\xE0\x80\x80", r(3)},
        {"surrogate", "\xED\xA0\x80", r(3)},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r(4)},
        {"highest code point is kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"broken sequence followed by a whole one", "\xE6\x97\xE6\x97\xA5", r(1) + "\xE6\x97\xA5"},
        {"ends at the first NUL", std::string("cut\0\xFF", 5), "cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(makeValidUtf8(c.input), c.expected);
    }
}

TEST(Utf8Text, DisplayableNamesCarryNoControlCharacters) {
    struct Case {
        const char* label;
        std::string input;
        std::string expected;
    };
    // Escape sequences are not parsed: the ESC byte is replaced and the rest stays as
    // harmless-looking text. C1 characters take two bytes in UTF-8 (C2 80 to C2 9F) but give one
    // replacement each.
    const Case cases[] = {
        {"plain and multibyte text is kept", kValid, kValid},
        {"newline and carriage return", "two\nlines\r", "two" + r(1) + "lines" + r(1)},
        {"tab, bell and backspace", "a\tb\ac\b", "a" + r(1) + "b" + r(1) + "c" + r(1)},
        {"every other C0 character", "\x01\x1F", r(2)},
        {"DEL", "x\x7Fy", "x" + r(1) + "y"},
        {"clear-screen escape sequence", "evil\x1B[2J", "evil" + r(1) + "[2J"},
        {"unterminated OSC title", "\x1B]0;owned", r(1) + "]0;owned"},
        {"OSC ended by BEL",
         "\x1B]0;t\x07"
         "after",
         r(1) + "]0;t" + r(1) + "after"},
        {"C1 CSI and the whole C1 range",
         "\xC2\x9B"
         "2J\xC2\x80\xC2\x9F",
         r(1) + "2J" + r(2)},
        {"first character past C1 is kept", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
        {"C1 written as raw single bytes is invalid UTF-8",
         "\x9B"
         "2J",
         r(1) + "2J"},
        {"space and tilde are kept", " ~", " ~"},
        {"ends at the first NUL", std::string("ok\0\x1B[2J", 7), "ok"},
        {"right-to-left override",
         "\u202E"
         "evil.exe",
         r(1) + "evil.exe"},
        {"every embedding and override", "\u202A\u202B\u202C\u202D\u202E", r(5)},
        {"every isolate", "\u2066a\u2067b\u2068c\u2069", r(1) + "a" + r(1) + "b" + r(1) + "c" + r(1)},
        {"marks", "\u200E\u200F\u061C", r(3)},
        {"neighbours of the bidirectional controls are kept", "\u2029\u202F\u2065\u206A\u200D",
         "\u2029\u202F\u2065\u206A\u200D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(displayableName(c.input), c.expected);
    }
    // Repair alone leaves control characters for callers that store rather than show a name.
    EXPECT_EQ(makeValidUtf8("a\nb\x1B"), "a\nb\x1B");
}

TEST(Utf8Text, ShownTextIsCutAndPaddedByDisplayColumns) {
    struct Width {
        std::string text;
        std::size_t columns;
    };
    // A combining accent adds no column, wide characters take two, and an invalid byte counts as
    // one.
    for (const Width& c : {Width{"", 0}, Width{"abc", 3}, Width{"\u65E5\u672C", 4}, Width{"e\u0301", 1},
                           Width{"\U0001F600", 2}, Width{"\xff\xfe", 2}}) {
        EXPECT_EQ(displayWidth(c.text), c.columns) << c.text;
    }
    struct Pad {
        std::string text;
        std::string padded; // to 5 columns
    };
    // Three wide characters need six columns, so the third is dropped and a space fills column
    // five. Invalid bytes are counted but passed through unrepaired.
    for (const Pad& c : {Pad{"ab", "ab   "}, Pad{"abcdefgh", "abcde"}, Pad{"\u65E5\u672C", "\u65E5\u672C "},
                         Pad{"\u65E5\u672C\u8A9E", "\u65E5\u672C "}, Pad{"e\u0301abcdz", "e\u0301abcd"},
                         Pad{"\xff\xfe"
                             "abcdef",
                             "\xff\xfe"
                             "abc"}}) {
        EXPECT_EQ(paddedToWidth(c.text, 5), c.padded) << c.text;
    }
    // A long value is cut to the columns asked for, the last one an ellipsis, never inside a character.
    const std::string longest(kDisplayableColumns, 'x');
    EXPECT_EQ(terminalText(longest), longest);
    EXPECT_EQ(displayableName(longest + "y"), longest + "y"); // the views cut nothing
    // The input is over 50 million bytes, and the escape sequence at its end falls beyond the cut.
    const std::string shown = terminalText(std::string(50 << 20, 'x') + "\x1B[2J");
    EXPECT_EQ(shown, std::string(kDisplayableColumns - 1, 'x') + "\u2026");
    EXPECT_EQ(displayableName("\u65E5\u672C\u8A9E", 5), "\u65E5\u672C\u2026");
    // Each lone E6 becomes one replacement, so nine of them and the ellipsis fill ten columns.
    EXPECT_EQ(displayableName(std::string(2000, '\xE6'), 10), r(9) + "\u2026");
    EXPECT_EQ(displayWidth(displayableName(std::string(3000, 'a') + "\u65E5", 7)), 7u);
}
