#pragma once
// UTF-8 repair and case mapping for names that come from the kernel or from devices.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// The text up to its first NUL, with each invalid UTF-8 sequence (each maximal subpart) replaced by one U+FFFD.
std::string makeValidUtf8(std::string_view text);

// The most display columns terminalText keeps: no name or stored value printed is longer than a line.
inline constexpr std::size_t kDisplayableColumns = 256;

// makeValidUtf8, then every control character (C0, DEL, C1) and every bidirectional control (U+061C,
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) becomes one U+FFFD as well, so that a name shown to
// the user can neither break a line, reach the terminal as an escape sequence, nor reorder the text
// around it; then cut to maxColumns display columns, the last of them "…" when cut (the views leave
// cutting to the renderer, which ellipsizes a single line).
std::string displayableName(std::string_view text, std::size_t maxColumns = static_cast<std::size_t>(-1));

// displayableName cut to kDisplayableColumns: what the command line prints of outside text.
inline std::string terminalText(std::string_view text) { return displayableName(text, kDisplayableColumns); }

// Terminal columns the text takes: 2 for a wide (East Asian) character, 0 for a combining or other
// zero-width one, 1 for the rest. Text that is not valid UTF-8 counts one per byte.
std::size_t displayWidth(std::string_view text);

// The text cut to at most width columns (never inside a character), then spaces up to width.
std::string paddedToWidth(std::string_view text, std::size_t width);

// Unicode lower case of UTF-8 text; text that is not valid UTF-8 lower-cases as ASCII.
std::string lowercasedUtf8(std::string_view text);

// Unicode upper case of UTF-8 text; text that is not valid UTF-8 upper-cases as ASCII.
std::string uppercasedUtf8(std::string_view text);

} // namespace corvane
