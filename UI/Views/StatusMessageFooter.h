#pragma once
// A line at the foot of the content area with what the last action said.

#include "UI/Toolkit/ViewNode.h"

#include <chrono>
#include <optional>
#include <string>

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

// How long a message stays; the next message replaces it at once.
inline constexpr std::chrono::seconds kStatusMessageShownFor{5};

// The line for `message`, written at `writtenAt`, as of `now`: none once it is 5 s old, when it
// is empty, or when no message has been written yet (`writtenAt` none). Secondary colour, red
// for a failure (`failed`, or a message that starts with "Failed"); wrapped, so that what failed
// after a preset's line is read whole. Meant to overlay the bottom of the content, so it takes no
// room while absent and moves nothing when it comes or goes.
std::optional<Node> statusMessageFooter(const std::string& message,
                                        std::optional<std::chrono::steady_clock::time_point> writtenAt,
                                        std::chrono::steady_clock::time_point now, bool failed = false);

// The same for the engine's status line.
std::optional<Node> statusMessageFooter(const CorvaneEngine& engine, std::chrono::steady_clock::time_point now);

} // namespace corvane::ui
