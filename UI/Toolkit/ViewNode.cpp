/*
 * Builds trees of Node values that describe a view, and searches and reads those trees. Free
 * functions such as vstack() and button() make a node of one kind, and chained modifier calls then
 * adjust that node before it is moved into a parent. A parent holds its children by value and a
 * control's label through a shared pointer. The searches and the text functions walk both, in the
 * same order: the node, its label, its children.
 */
#include "UI/Toolkit/ViewNode.h"

#include <utility>

namespace corvane::ui {

// The modifiers can only be called on a temporary or a moved node, and they return a reference to
// that same node, not a copy. A chain such as text("a").padding(4).bordered() thus changes one
// object, and its result must be stored as a Node: a reference kept to it would outlive the
// temporary. Repeating a modifier replaces the value, so padding(4).padding(8) leaves 8, not 12.
Node&& Node::padding(double all) && { return std::move(*this).padding(EdgeInsets{all, all, all, all}); }
// padding(2, 6) becomes EdgeInsets{2, 6, 2, 6}.
Node&& Node::padding(double vertical, double horizontal) && {
    return std::move(*this).padding(EdgeInsets{vertical, horizontal, vertical, horizontal});
}
Node&& Node::padding(EdgeInsets insets) && {
    modifiers.padding = insets;
    return std::move(*this);
}
Node&& Node::frame(Frame value) && {
    modifiers.frame = value;
    return std::move(*this);
}
Node&& Node::background(Color value) && {
    modifiers.background = value;
    return std::move(*this);
}
Node&& Node::cornerRadius(double radius) && {
    modifiers.cornerRadius = radius;
    return std::move(*this);
}
Node&& Node::border(Color value, double width) && {
    modifiers.border = Border{value, width};
    return std::move(*this);
}
Node&& Node::font(Font value) && {
    modifiers.font = value;
    return std::move(*this);
}
Node&& Node::foreground(Color value) && {
    modifiers.foreground = value;
    return std::move(*this);
}
Node&& Node::help(std::string value) && {
    modifiers.help = std::move(value);
    return std::move(*this);
}
Node&& Node::disabled() && {
    modifiers.disabled = true;
    return std::move(*this);
}
Node&& Node::singleLine() && {
    modifiers.singleLine = true;
    return std::move(*this);
}

Node&& Node::wholeLine() && {
    modifiers.wholeLine = true;
    return std::move(*this);
}
// Works by clearing plainStyle, so a node cannot be plain and bordered at once.
Node&& Node::bordered() && {
    modifiers.plainStyle = false;
    return std::move(*this);
}
Node&& Node::keyed(std::string value) && {
    key = std::move(value);
    return std::move(*this);
}

// Sets the role and the current mark together and leaves the name and description alone, so it can
// be chained with namedAs() and describedAs() in whichever order.
Node&& Node::accessible(AccessibleRole role, bool isCurrent) && {
    modifiers.accessibility.role = role;
    modifiers.accessibility.isCurrent = isCurrent;
    return std::move(*this);
}
Node&& Node::namedAs(std::string name) && {
    modifiers.accessibility.name = std::move(name);
    return std::move(*this);
}
Node&& Node::describedAs(std::string description) && {
    modifiers.accessibility.description = std::move(description);
    return std::move(*this);
}

namespace {

Node make(NodeKind kind) {
    Node node;
    node.kind = kind;
    return node;
}

Node container(NodeKind kind, std::vector<Node> children, double spacing, Alignment alignment) {
    Node node = make(kind);
    node.children = std::move(children);
    node.spacing = spacing;
    node.alignment = alignment;
    return node;
}

// Lists the node before its label and its children, so an outer node precedes what it contains;
// the searches below rely on this for their first match. The pointers refer into the tree and own
// nothing.
void collect(const Node& node, std::vector<const Node*>& out) {
    out.push_back(&node);
    if (node.label) collect(*node.label, out);
    for (const auto& child : node.children) collect(child, out);
}

// Gathers the text in reading order. A control with a label contributes the label's text in place
// of its own, and a text field contributes its content but not its placeholder. Other kinds add
// nothing themselves, though their children are still visited: a row of text "CPU", an image and
// text "42%" gives "CPU 42%".
void appendText(const Node& node, std::string& out) {
    auto add = [&out](const std::string& piece) {
        // Skipping empty pieces before the separator is added prevents leading and doubled spaces.
        if (piece.empty()) return;
        if (!out.empty()) out += ' ';
        out += piece;
    };
    switch (node.kind) {
    case NodeKind::text: add(node.text); break;
    case NodeKind::button:
    case NodeKind::pullDown:
    case NodeKind::toggle:
        if (node.label)
            appendText(*node.label, out);
        else
            add(node.text);
        break;
    case NodeKind::textField: add(node.text); break;
    default: break;
    }
    for (const auto& child : node.children) appendText(child, out);
}

} // namespace

Node vstack(std::vector<Node> children, double spacing, Alignment alignment) {
    return container(NodeKind::verticalStack, std::move(children), spacing, alignment);
}
Node hstack(std::vector<Node> children, double spacing, Alignment alignment) {
    return container(NodeKind::horizontalStack, std::move(children), spacing, alignment);
}
Node overlay(std::vector<Node> children, Alignment alignment) {
    return container(NodeKind::overlay, std::move(children), 0, alignment);
}
Node grid(std::vector<Node> children, std::size_t columns, double rowSpacing, double columnSpacing) {
    // The gap between columns goes into the spacing field that stacks use too; only the row gap
    // has a field of its own.
    Node node = container(NodeKind::grid, std::move(children), columnSpacing, Alignment::center);
    // A grid has at least one column, so 0 is stored as 1.
    node.columns = columns == 0 ? 1 : columns;
    node.rowSpacing = rowSpacing;
    return node;
}
Node scrollArea(Node content, Axis axis, bool showsIndicators) {
    Node node = make(NodeKind::scrollArea);
    // The content is the scroll area's single child, so the tree walks reach it like the child of
    // a stack.
    node.children.push_back(std::move(content));
    node.scrollAxis = axis;
    node.showsIndicators = showsIndicators;
    return node;
}
Node text(std::string content) {
    Node node = make(NodeKind::text);
    node.text = std::move(content);
    return node;
}
Node image(std::string symbol) {
    Node node = make(NodeKind::image);
    node.symbol = std::move(symbol);
    return node;
}
Node button(std::string title, std::function<void()> action) {
    Node node = make(NodeKind::button);
    node.text = std::move(title);
    node.onPress = std::move(action);
    return node;
}
Node button(Node label, std::function<void()> action) {
    Node node = make(NodeKind::button);
    // The label is a Node inside a Node, so it needs a pointer. Copies of this button share one
    // label object, whereas their children are copied; a change to the label through one copy
    // shows in the others.
    node.label = std::make_shared<Node>(std::move(label));
    node.onPress = std::move(action);
    return node;
}
Node toggle(std::string title, bool isOn, std::function<void(bool)> action) {
    Node node = make(NodeKind::toggle);
    node.text = std::move(title);
    node.isOn = isOn;
    node.onToggle = std::move(action);
    return node;
}
Node slider(double value, double minimum, double maximum, double step, std::function<void(double)> action) {
    Node node = make(NodeKind::slider);
    node.value = value;
    node.minimum = minimum;
    node.maximum = maximum;
    node.step = step;
    node.onChange = std::move(action);
    return node;
}
Node pullDown(Node label, std::vector<std::string> items, std::function<void(std::size_t)> action) {
    Node node = make(NodeKind::pullDown);
    // Held the same way as a button's label; the menu items are plain strings, so the searches and
    // visibleText() do not see them.
    node.label = std::make_shared<Node>(std::move(label));
    node.menuItems = std::move(items);
    node.onSelect = std::move(action);
    return node;
}
Node textField(std::string placeholder, std::string content, std::function<void(const std::string&)> action) {
    Node node = make(NodeKind::textField);
    node.placeholder = std::move(placeholder);
    node.text = std::move(content);
    node.onTextChange = std::move(action);
    return node;
}
Node spacer() { return make(NodeKind::spacer); }
Node divider() { return make(NodeKind::divider); }
Node strokedPath(std::vector<Point> points, double lineWidth) {
    Node node = make(NodeKind::path);
    node.points = std::move(points);
    node.lineWidth = lineWidth;
    return node;
}
Node filledShape(ShapeKind kind, double widthFraction) {
    Node node = make(NodeKind::shape);
    node.shapeKind = kind;
    // Held within 0…1: -0.2 becomes 0 and 1.3 becomes 1.
    node.widthFraction = widthFraction < 0 ? 0 : (widthFraction > 1 ? 1 : widthFraction);
    return node;
}
Node barSegment(double startFraction, double widthFraction, double startOffset) {
    // Reuses filledShape() for the kind and the width clamp. The start fraction is clamped the
    // same way but separately, and startOffset is stored as given.
    Node node = filledShape(ShapeKind::barSegment, widthFraction);
    node.startFraction = startFraction < 0 ? 0 : (startFraction > 1 ? 1 : startFraction);
    node.startOffset = startOffset;
    return node;
}

// The pointers, root's own first, stay valid only while the tree lives and no child vector in it
// is changed. The same holds for the results of the find functions, so none of them should be
// given a temporary whose result is kept.
std::vector<const Node*> allNodes(const Node& root) {
    std::vector<const Node*> out;
    collect(root, out);
    return out;
}

// Returns the first match in tree order, or null. A button labelled with the text "Quit" is found
// before the text node inside it; passing NodeKind::text as kind skips the button and gives the
// inner node.
const Node* findByText(const Node& root, const std::string& content, std::optional<NodeKind> kind) {
    for (const Node* node : allNodes(root)) {
        if (kind && node->kind != *kind) continue;
        bool hasText = node->kind == NodeKind::text || node->kind == NodeKind::button ||
                       node->kind == NodeKind::toggle || node->kind == NodeKind::pullDown ||
                       node->kind == NodeKind::textField;
        if (!hasText) continue;
        if (node->text == content) return node;
        // A composed label matches by its joined text, so a label of "CPU" and "42%" is found as
        // "CPU 42%".
        if (node->label && visibleText(*node->label) == content) return node;
    }
    return nullptr;
}

const Node* findByHelp(const Node& root, const std::string& help) {
    for (const Node* node : allNodes(root)) {
        // Compares the whole help text; the outermost node wins when a parent and its child carry
        // the same one.
        if (node->modifiers.help == help) return node;
    }
    return nullptr;
}

std::vector<const Node*> findAll(const Node& root, NodeKind kind) {
    std::vector<const Node*> out;
    for (const Node* node : allNodes(root)) {
        if (node->kind == kind) out.push_back(node);
    }
    return out;
}

std::string visibleText(const Node& node) {
    std::string out;
    appendText(node, out);
    return out;
}

// A name given through namedAs() wins, then the visible text, then the help text. A button that
// shows only an image and has the help "Quit" is thus named "Quit" rather than left without a
// name.
std::string accessibleName(const Node& node) {
    if (!node.modifiers.accessibility.name.empty()) return node.modifiers.accessibility.name;
    std::string name = visibleText(node);
    return name.empty() ? node.modifiers.help : name;
}

// Falls back to the help text when describedAs() gave nothing; the visible text is not consulted
// here.
std::string accessibleDescription(const Node& node) {
    const std::string& given = node.modifiers.accessibility.description;
    return given.empty() ? node.modifiers.help : given;
}

} // namespace corvane::ui
