#pragma once
// The view tree: what a view builds from the engine's state, with no toolkit inside. The GTK
// renderer turns it into widgets; tests walk it and press its controls.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::ui {

enum class NodeKind {
    verticalStack,
    horizontalStack,
    overlay,    // children drawn over each other, first at the back
    grid,       // children fill `columns` flexible columns row by row
    scrollArea, // one child, scrolled along `scrollAxis`
    text,
    image,     // `symbol` is a symbol name; the renderer maps it to an icon
    button,    // `label` child (or `text` when there is none)
    toggle,    // a switch: `isOn`, `onToggle`
    slider,    // `value` within `minimum`…`maximum`, `step`; `onChange`
    pullDown,  // a menu button: `label` child, `menuItems`, `onSelect`
    textField, // `text`, `placeholder`; `onTextChange`
    spacer,    // flexible space along the enclosing stack's axis
    divider,
    path,  // `points` in unit coordinates (0…1, y downwards), stroked in the foreground colour
    shape, // a circle or rounded rectangle filled with the foreground colour (`cornerRadius`
           // rounds it); `widthFraction` of the offered width
};

enum class Alignment { leading, center, trailing, top, bottom };
enum class Axis { horizontal, vertical };
// A bar segment is a plain rectangle; its corner radius is that of the whole bar, which clips it.
enum class ShapeKind { roundedRectangle, circle, barSegment };

enum class NamedColor {
    primary,
    secondary,
    accent,
    windowBackground,
    controlBackground,
    clear,
    white,
    green,
    orange,
    purple,
    pink,
    blue,
    teal,
    red,
    yellow,
    grey,
};

struct Color {
    NamedColor name = NamedColor::primary;
    double opacity = 1.0;
    bool operator==(const Color&) const = default;
};
inline Color color(NamedColor name, double opacity = 1.0) { return Color{name, opacity}; }

enum class TextStyleKind { system, headline, subheadline, caption, caption2 };
enum class FontWeight { regular, medium, semibold, bold };
enum class FontDesign { standard, rounded, monospaced };

struct Font {
    TextStyleKind style = TextStyleKind::system;
    double size = 13; // points; used by `system`, the named styles have their own sizes
    FontWeight weight = FontWeight::regular;
    FontDesign design = FontDesign::standard;
    bool operator==(const Font&) const = default;
};
inline Font systemFont(double size, FontWeight weight = FontWeight::regular, FontDesign design = FontDesign::standard) {
    return Font{TextStyleKind::system, size, weight, design};
}
inline Font textStyle(TextStyleKind style, FontWeight weight = FontWeight::regular) {
    return Font{style, 0, weight, FontDesign::standard};
}

struct EdgeInsets {
    double top = 0, leading = 0, bottom = 0, trailing = 0;
    bool operator==(const EdgeInsets&) const = default;
};

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// A fixed or greedy frame; unset sizes follow the content.
struct Frame {
    std::optional<double> width, height;
    bool fillsWidth = false; // takes all the width offered
    Alignment alignment = Alignment::center;
    bool operator==(const Frame&) const = default;
};

struct Border {
    Color color;
    double width = 1;
    bool operator==(const Border&) const = default;
};

// What assistive technology is told beyond what a node shows: the part a control plays among its
// siblings and whether it is the current one, and a name or description where its text and hover
// help do not say enough (a slider shows no text; a row's buttons do not say which row).
enum class AccessibleRole {
    automatic, // the kind's own: a push button, a slider, a panel
    tabList,   // a stack of `tab` buttons
    tab,       // a page tab; `isCurrent`: the selected one
    radio,     // one choice among several; `isCurrent`: the checked one
    toggle,    // a button that is on or off; `isCurrent`: on
    notice,    // a message that comes and goes by itself: a screen reader announces it as it shows
};

struct Accessibility {
    AccessibleRole role = AccessibleRole::automatic;
    bool isCurrent = false;
    std::string name;        // replaces the name taken from the visible text and hover help
    std::string description; // replaces the hover help as the description
    bool operator==(const Accessibility&) const = default;
};

// Applied from the content outwards, in this order: frame, padding, background, corner clip
// (background and border follow the rounded shape), border. Font and foreground apply to the
// node itself; views set them on each text and image.
struct Modifiers {
    EdgeInsets padding;
    std::optional<Frame> frame;
    std::optional<Color> background;
    double cornerRadius = 0;
    std::optional<Border> border;
    std::optional<Font> font;
    std::optional<Color> foreground;
    std::string help;        // hover help; also the accessible name of an icon-only control
    bool singleLine = false; // cut to one line with an ellipsis
    bool wholeLine = false;  // one line, never cut: a single-line text beside it gives way first
    bool plainStyle = true;  // buttons: no bezel unless false (bordered)
    bool disabled = false;   // controls: shown but not operable (its help says why)
    Accessibility accessibility;
    bool operator==(const Modifiers&) const = default;
};

struct Node {
    NodeKind kind = NodeKind::verticalStack;

    // Content
    std::string text;            // text, button title, field text
    std::string placeholder;     // text field
    std::string symbol;          // image
    std::vector<Node> children;  // stacks, grid, overlay, scroll area
    std::shared_ptr<Node> label; // button and pull-down label, when not plain text

    // Layout
    double spacing = 0;
    Alignment alignment = Alignment::center;
    std::size_t columns = 1; // grid
    double rowSpacing = 0;   // grid
    Axis scrollAxis = Axis::vertical;
    bool showsIndicators = true;

    // Control values
    bool isOn = false;
    double value = 0, minimum = 0, maximum = 1, step = 0;
    std::vector<std::string> menuItems;

    // Drawing
    std::vector<Point> points;
    double lineWidth = 1;
    ShapeKind shapeKind = ShapeKind::roundedRectangle;
    double widthFraction = 1; // shape: share of the offered width, 0…1
    double startFraction = 0; // shape: where it starts, as a share of the offered width
    double startOffset = 0;   // shape: points added to that start (gaps between segments)

    Modifiers modifiers;

    // A stable identity among siblings (a pid, a name); rows keep their widgets by it.
    std::string key;

    // Actions, run on the main thread.
    std::function<void()> onPress;
    std::function<void(bool)> onToggle;
    std::function<void(double)> onChange;
    std::function<void(const std::string&)> onTextChange;
    std::function<void(std::size_t)> onSelect;

    // Modifiers, chainable on temporaries.
    Node&& padding(double all) &&;
    Node&& padding(double vertical, double horizontal) &&;
    Node&& padding(EdgeInsets insets) &&;
    Node&& frame(Frame frame) &&;
    Node&& background(Color color) &&;
    Node&& cornerRadius(double radius) &&;
    Node&& border(Color color, double width = 1) &&;
    Node&& font(Font font) &&;
    Node&& foreground(Color color) &&;
    Node&& help(std::string text) &&;
    Node&& disabled() &&;
    Node&& singleLine() &&;
    Node&& wholeLine() &&;
    Node&& bordered() &&;
    Node&& keyed(std::string key) &&;
    Node&& accessible(AccessibleRole role, bool isCurrent = false) &&;
    Node&& namedAs(std::string name) &&;
    Node&& describedAs(std::string description) &&;
};

// Children for a stack, grid or overlay, moved in: a braced list would copy every subtree once per level.
template <typename... Children> std::vector<Node> nodes(Children&&... children) {
    std::vector<Node> list;
    list.reserve(sizeof...(children));
    (list.push_back(std::forward<Children>(children)), ...);
    return list;
}

// Builders
Node vstack(std::vector<Node> children, double spacing = 0, Alignment alignment = Alignment::center);
Node hstack(std::vector<Node> children, double spacing = 0, Alignment alignment = Alignment::center);
Node overlay(std::vector<Node> children, Alignment alignment = Alignment::center);
Node grid(std::vector<Node> children, std::size_t columns, double rowSpacing = 0, double columnSpacing = 0);
Node scrollArea(Node content, Axis axis = Axis::vertical, bool showsIndicators = true);
Node text(std::string content);
Node image(std::string symbol);
Node button(std::string title, std::function<void()> action);
Node button(Node label, std::function<void()> action);
Node toggle(std::string title, bool isOn, std::function<void(bool)> action);
Node slider(double value, double minimum, double maximum, double step, std::function<void(double)> action);
Node pullDown(Node label, std::vector<std::string> items, std::function<void(std::size_t)> action);
Node textField(std::string placeholder, std::string text, std::function<void(const std::string&)> action);
Node spacer();
Node divider();
Node strokedPath(std::vector<Point> points, double lineWidth);
Node filledShape(ShapeKind kind, double widthFraction = 1);
// One segment of a bar: layered in an overlay, segments share one width and sit side by side.
Node barSegment(double startFraction, double widthFraction, double startOffset = 0);

// Queries, for tests and for the renderer's accessible names.
// Every node in depth-first order (labels included), root first.
std::vector<const Node*> allNodes(const Node& root);
// The first node of `kind` whose text (or label text) is `content`; null if none.
const Node* findByText(const Node& root, const std::string& content, std::optional<NodeKind> kind = {});
// The first node whose hover help is `help`; null if none.
const Node* findByHelp(const Node& root, const std::string& help);
std::vector<const Node*> findAll(const Node& root, NodeKind kind);
// All visible text under a node, in order, joined by single spaces (a button's label included).
std::string visibleText(const Node& node);
// The name assistive technology reads: the one given, else visible text, else hover help.
std::string accessibleName(const Node& node);
// The description it reads after the name: the one given, else the hover help.
std::string accessibleDescription(const Node& node);

} // namespace corvane::ui
