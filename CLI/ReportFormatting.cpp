/*
 * Passes column fitting to the shared UTF-8 text helper, adding no rules of its own.
 */
#include "CLI/ReportFormatting.h"

#include "Models/Utf8Text.h"

namespace corvane {

std::string paddedOrCut(std::string_view text, std::size_t width) { return paddedToWidth(text, width); }

} // namespace corvane
