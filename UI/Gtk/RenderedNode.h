#pragma once
// What the renderer keeps for each node between renders: its widgets, the values last applied to
// them and the node's current actions. Internal to the renderer's files.

#include "UI/Toolkit/ViewNode.h"

#include <gtk/gtk.h>

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::ui::gtk {

// One applied value per slot; a render sets a widget property only when its slot's value changes.
enum Slot : std::size_t {
    slotText,
    slotPlaceholder,
    slotIcon,
    slotIconSize,
    slotFont,
    slotLineMode,
    slotXAlign,
    slotWidgetCss,
    slotWrapperCss,
    slotMargins,
    slotSize,
    slotHExpand,
    slotVExpand,
    slotHAlign,
    slotVAlign,
    slotTooltip,
    slotSensitive,
    slotAccessible,
    slotSpacing,
    slotHomogeneous,
    slotRowSpacing,
    slotScrollPolicy,
    slotRange,
    slotMenu,
    slotRelief,
    slotOrientation,
    slotDrawing,
    slotRole,
    slotState,
    slotDescription,
    slotCount,
};

// What a node inherits from its ancestors: font and colour flow down as they do in the views.
struct Environment {
    std::optional<Font> font;
    std::optional<Color> foreground;
    std::optional<NodeKind> parentKind;
    Alignment parentAlignment = Alignment::center;
    std::vector<Color> backgrounds; // of the ancestors, outermost first, drawn over the window's
};

class RendererCore;

struct RenderedNode {
    RendererCore* core = nullptr;
    NodeKind kind = NodeKind::verticalStack;
    std::string signature; // kind and shape of the widget set; a change rebuilds the node
    std::string key;

    GtkWidget* outer = nullptr;    // what the parent holds: the widget, or the decoration box around it
    GtkWidget* widget = nullptr;   // the node's own widget
    GtkWidget* control = nullptr;  // the switch of a toggle; the widget otherwise
    GtkWidget* viewport = nullptr; // scroll area
    bool menuShown = false;
    GtkCssProvider* widgetCss = nullptr; // shared, owned by the renderer's core
    GtkCssProvider* wrapperCss = nullptr;

    std::array<std::string, slotCount> applied;
    std::vector<std::unique_ptr<RenderedNode>> children;
    // Keyed children of a stack that left it, hidden in it, oldest first: a filtered list's rows come
    // back without being made again.
    std::vector<std::unique_ptr<RenderedNode>> parked;
    std::unique_ptr<RenderedNode> label; // button and pull-down label, toggle title
    int gridLeft = -1, gridTop = -1;

    struct Handler {
        GtkWidget* widget;
        gulong id;
    };
    std::vector<Handler> handlers;
    std::vector<Handler> menuHandlers;

    // Actions of the node as last rendered.
    std::function<void()> onPress;
    std::function<void(bool)> onToggle;
    std::function<void(double)> onChange;
    std::function<void(const std::string&)> onTextChange;
    std::function<void(std::size_t)> onSelect;

    bool updating = false; // set while the renderer writes a control, so its signals are not the user's

    // Slider
    double minimum = 0, maximum = 1, step = 0;
    long lastWhole = LONG_MIN;
    bool dragging = false;
    std::optional<double> pendingValue;

    // Path and shape
    std::vector<Point> points;
    double lineWidth = 1;
    ShapeKind shapeKind = ShapeKind::roundedRectangle;
    double widthFraction = 1;
    double startFraction = 0;
    double startOffset = 0;
    double cornerRadius = 0;
    Color fill;

    RenderedNode() { applied.fill("\x01"); }
};

// The renderer's shared machinery, used by the per-kind files.
class RendererCore {
public:
    std::uint64_t mutations = 0;
    int openMenus = 0;
    std::function<void()> afterAction;

    // Sets a property through `apply` when `value` differs from the slot's; counts it.
    template <class Apply> void set(RenderedNode& node, Slot slot, const std::string& value, Apply&& apply) {
        if (node.applied[slot] == value) return;
        node.applied[slot] = value;
        apply();
        ++mutations;
    }
    void connect(RenderedNode& node, GtkWidget* widget, const char* signal, GCallback callback);
    void actionDone() {
        if (afterAction) afterAction();
    }
    // The CSS form of a colour; theme colours are looked up once until the theme changes.
    const std::string& cssColorOf(GtkWidget* widget, const Color& color);
    // The same for text drawn on `backgrounds` (over the window's): secondary text is given enough contrast.
    const std::string& textCssColorOf(GtkWidget* widget, const Color& color, const std::vector<Color>& backgrounds);
    // Gives `widget` the style `css` alone (empty: none). Widgets with the same style share one
    // parsed provider, so the CSS is parsed once however many widgets use it.
    void applyCss(GtkWidget* widget, GtkCssProvider*& attached, const std::string& css);
    void forgetColors();

    RendererCore() = default;
    ~RendererCore();
    RendererCore(const RendererCore&) = delete;
    RendererCore& operator=(const RendererCore&) = delete;

private:
    std::map<std::pair<int, double>, std::string> colors_;
    std::map<std::string, std::string> textColors_;
    std::map<std::string, GtkCssProvider*> providers_;
};

// Controls and drawings (GtkControls.cpp, GtkDrawing.cpp).
GtkWidget* createControl(RenderedNode& node, const Node& source);
void updateControl(RenderedNode& node, const Node& source, const Environment& env);
void releaseMenu(RenderedNode& node);
GtkWidget* createDrawing(RenderedNode& node);
void updateDrawing(RenderedNode& node, const Node& source, const Environment& env);

// One node's own widget (GtkNodeLayout.cpp).
void applyModifiers(RenderedNode& node, const Node& source, const Environment& env);
void updateText(RenderedNode& node, const Node& source, const Environment& env);
void updateImage(RenderedNode& node, const Node& source, const Environment& env);

// Helpers shared by the parts.
std::string effectiveFontKey(const Font& font);
std::string formatNumber(double value);
// A length in whole pixels; negative or not a number gives 0.
int pixels(double length);
bool isStack(std::optional<NodeKind> kind, NodeKind which);
bool isDecorated(const Node& node); // a background or border: the node sits in a decoration box
bool hasTitle(const Node& node);
GtkAlign horizontalAlign(Alignment alignment);
GtkAlign verticalAlign(Alignment alignment);

} // namespace corvane::ui::gtk
