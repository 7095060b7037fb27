#pragma once
// A started engine on recording platform fakes, a manual main loop and settings in a private
// folder, for the view tests; plus the tree lookups those tests share.

#include "Engine/CorvaneEngine.h"
#include "UI/Toolkit/ViewNode.h"
#include "fakes/FakePlatformEngines.h"
#include "fakes/ManualEventLoop.h"
#include "fakes/TempTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::testing {

class EngineOnFakes : public ::testing::Test {
protected:
    std::shared_ptr<FakePlatformEngines> platform = std::make_shared<FakePlatformEngines>();
    std::shared_ptr<ManualEventLoop> loop = std::make_shared<ManualEventLoop>();
    TempTree home;
    std::shared_ptr<FileUserDefaults> defaults = std::make_shared<FileUserDefaults>(home.root() / "settings.ini");
    std::unique_ptr<CorvaneEngine> engine;

    // Starts the engine on what the fakes hold now; later changes arrive with engine->refreshAll().
    CorvaneEngine& start() {
        engine = CorvaneEngine::create(platform, defaults, loop);
        platform->clearCalls();
        return *engine;
    }
};

// The texts of every text node, in tree order.
inline std::vector<std::string> textsOf(const ui::Node& root) {
    std::vector<std::string> texts;
    for (const ui::Node* node : ui::allNodes(root)) {
        if (node->kind == ui::NodeKind::text) texts.push_back(node->text);
    }
    return texts;
}

inline bool showsText(const ui::Node& root, const std::string& content) {
    return ui::findByText(root, content, ui::NodeKind::text) != nullptr;
}

// The first text node whose text starts with `prefix`; null if none.
inline const ui::Node* textStartingWith(const ui::Node& root, const std::string& prefix) {
    for (const ui::Node* node : ui::allNodes(root)) {
        if (node->kind == ui::NodeKind::text && node->text.rfind(prefix, 0) == 0) return node;
    }
    return nullptr;
}

// The nodes keyed `key`, in tree order.
inline std::vector<const ui::Node*> keyed(const ui::Node& root, const std::string& key) {
    std::vector<const ui::Node*> found;
    for (const ui::Node* node : ui::allNodes(root)) {
        if (node->key == key) found.push_back(node);
    }
    return found;
}

inline std::vector<std::string> keysOf(const ui::Node& root) {
    std::vector<std::string> keys;
    for (const ui::Node* node : ui::allNodes(root)) {
        if (!node->key.empty()) keys.push_back(node->key);
    }
    return keys;
}

} // namespace corvane::testing
