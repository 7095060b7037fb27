/*
 * Holds a number inside a range, ready for printing.
 */
#include "UI/TextFormat.h"

#include <cmath>

namespace corvane::ui {

double clampedValue(double value, double low, double high) {
    // Comparisons with NaN are false, so it needs its own test.
    if (std::isnan(value) || value < low) return low;
    if (value > high) return high;
    // -0.0 would print as "-0.0".
    return value == 0 ? 0.0 : value;
}

} // namespace corvane::ui
