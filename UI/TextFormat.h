#pragma once
// The clamps the status item's and the views' numbers go through; texts use formatted().

#include "Models/FormattedText.h"

namespace corvane::ui {

// value held within low…high; a NaN (a sensor gone wrong) reads as low.
double clampedValue(double value, double low, double high);

} // namespace corvane::ui
