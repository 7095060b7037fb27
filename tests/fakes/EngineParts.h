#pragma once
// What an engine on fakes is made of: recording platform engines, a manual main loop and settings
// in a private folder. Fixtures derive from it and start the engine their own way.

#include "Engine/CorvaneEngine.h"
#include "fakes/FakePlatformEngines.h"
#include "fakes/FakeServices.h"
#include "fakes/ManualEventLoop.h"
#include "fakes/TempTree.h"

#include <memory>

namespace corvane::testing {

struct EngineParts {
    std::shared_ptr<FakePlatformEngines> platform = std::make_shared<FakePlatformEngines>();
    std::shared_ptr<ManualEventLoop> loop = std::make_shared<ManualEventLoop>();
    TempTree home;
    std::shared_ptr<FileUserDefaults> defaults = std::make_shared<FileUserDefaults>(home.root() / "settings.ini");

    Services services() const { return fakeServices(platform, defaults, loop); }
};

} // namespace corvane::testing
