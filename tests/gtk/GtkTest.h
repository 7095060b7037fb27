#pragma once
// The fixture of every GTK test: skips when no display is open.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

namespace corvane::testing {

bool gtkReady();
// Runs every pending main-loop event and idle source.
void drainMainLoop();

class GtkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtkReady()) GTEST_SKIP() << "no display: GTK could not be initialised";
    }
};

} // namespace corvane::testing
