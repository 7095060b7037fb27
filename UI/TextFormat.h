#pragma once
// printf-style texts for the status item and the views, and the clamps their numbers go through.

#include <string>

namespace corvane::ui {

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// value held within low…high; a NaN (a sensor gone wrong) reads as low.
double clampedValue(double value, double low, double high);

} // namespace corvane::ui
