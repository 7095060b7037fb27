/*
 * Decides whether the status line is still due and, if so, builds it. The engine overload reads
 * message, time and failure flag and passes them to the first one, which takes the time as an
 * argument and so does not depend on a clock.
 */
#include "UI/Views/StatusMessageFooter.h"

#include "Engine/CorvaneEngine.h"
#include "Models/Utf8Text.h"
#include "UI/Views/TabSection.h"

namespace corvane::ui {

using namespace tabs;

std::optional<Node> statusMessageFooter(const std::string& message,
                                        std::optional<std::chrono::steady_clock::time_point> writtenAt,
                                        std::chrono::steady_clock::time_point now, bool failed) {
    if (!writtenAt || message.empty()) return std::nullopt;
    // At exactly 5 s the line is already gone; at 4.9 s it still shows.
    if (now - *writtenAt >= kStatusMessageShownFor) return std::nullopt;
    // rfind with position 0 tests the start alone, so "Failed" later in the text does not count.
    failed = failed || message.rfind("Failed", 0) == 0;
    return text(displayableName(message))
        .font(caption())
        .foreground(color(failed ? NamedColor::red : NamedColor::secondary))
        .padding(4, 10)
        .frame(Frame{.fillsWidth = true, .alignment = Alignment::leading})
        .background(color(NamedColor::windowBackground, 0.92))
        .accessible(AccessibleRole::notice);
}

std::optional<Node> statusMessageFooter(const CorvaneEngine& engine, std::chrono::steady_clock::time_point now) {
    return statusMessageFooter(engine.statusMessage(), engine.statusMessageTime(), now,
                               engine.statusMessageReportsFailure());
}

} // namespace corvane::ui
