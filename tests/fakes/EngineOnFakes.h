#pragma once
// A started engine on recording platform fakes, a manual main loop and settings in a private
// folder, for the view tests; with the tree lookups those tests share.

#include "Engine/CorvaneEngine.h"
#include "fakes/EngineParts.h"
#include "fakes/NodeQueries.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvane::testing {

class EngineOnFakes : public ::testing::Test, protected EngineParts {
protected:
    std::unique_ptr<CorvaneEngine> engine;

    // Starts the engine on what the fakes hold now; later changes arrive with engine->refreshAll().
    CorvaneEngine& start() {
        engine = CorvaneEngine::create(services());
        platform->clearCalls();
        return *engine;
    }
};

} // namespace corvane::testing
