#pragma once
// Lookups in a view tree that the view tests share.

#include "UI/Toolkit/ViewNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::testing {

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

// Presses `control`, failing the test if it is missing or cannot be pressed.
inline void press(const ui::Node* control) {
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->onPress);
    control->onPress();
}

} // namespace corvane::testing
