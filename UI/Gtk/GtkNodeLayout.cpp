// What one node's own widget takes from the node: margins, size, expansion, decoration, font and
// colour, and the content of texts and images.

#include "UI/Gtk/GtkStyle.h"
#include "UI/Gtk/RenderedNode.h"
#include "UI/Toolkit/SymbolIcons.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace corvane::ui::gtk {

void RendererCore::connect(RenderedNode& node, GtkWidget* widget, const char* signal, GCallback callback) {
    // Held until the handler is disconnected, even if GTK destroys the widget first.
    g_object_ref(widget);
    // The callback receives the node's address, so the node must neither move nor be destroyed
    // while the handler is connected.
    node.handlers.push_back({widget, g_signal_connect(widget, signal, callback, &node)});
}

// The cache is keyed by name and opacity, not by widget: the first widget to ask resolves the
// colour for all later ones, until forgetColors. The returned reference points into the cache and
// must not be kept past that call.
const std::string& RendererCore::cssColorOf(GtkWidget* widget, const Color& color) {
    const auto key = std::make_pair(static_cast<int>(color.name), color.opacity);
    auto found = colors_.find(key);
    if (found == colors_.end())
        found = colors_.emplace(key, cssColor(resolveColor(gtk_widget_get_style_context(widget), color))).first;
    return found->second;
}

// Only the secondary colour is adjusted for contrast; others take the plain lookup. The result
// depends on what lies behind the text, so the key lists the backgrounds in order: opacity 1 over
// one background numbered 3 at opacity 0.5 gives "1/3:0.5". The colour's name can stay out of the
// key, as just one name gets this far.
const std::string& RendererCore::textCssColorOf(GtkWidget* widget, const Color& color,
                                                const std::vector<Color>& backgrounds) {
    if (color.name != NamedColor::secondary) return cssColorOf(widget, color);
    std::string key = formatNumber(color.opacity);
    for (const Color& background : backgrounds)
        key += "/" + std::to_string(static_cast<int>(background.name)) + ":" + formatNumber(background.opacity);
    auto found = textColors_.find(key);
    if (found != textColors_.end()) return found->second;
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    GdkRGBA behind = resolveColor(style, corvane::ui::color(NamedColor::windowBackground));
    // The layers are built up from an opaque window colour, outermost background first, so the
    // contrast is measured against what the text really sits on.
    behind.alpha = 1;
    for (const Color& background : backgrounds) behind = composite(resolveColor(style, background), behind);
    const GdkRGBA readable = withContrast(resolveColor(style, color), behind, kSecondaryTextContrast);
    return textColors_.emplace(key, cssColor(readable)).first->second;
}

// `attached` is both input and output: the provider now on the widget, which is removed before
// another is added, so rules from an earlier call do not linger. Widgets with the same CSS text
// share one provider. The cache owns it and `attached` only borrows it. Empty CSS leaves the
// widget with no provider from here.
void RendererCore::applyCss(GtkWidget* widget, GtkCssProvider*& attached, const std::string& css) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    if (attached) gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(attached));
    attached = nullptr;
    if (css.empty()) return;
    auto found = providers_.find(css);
    if (found == providers_.end()) {
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
        found = providers_.emplace(css, provider).first;
    }
    attached = found->second;
    // The style context holds its own reference, so a widget keeps its style after we drop ours.
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(attached), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Resolved colours are written into the CSS text, so providers go along with both colour caches.
// Widgets keep their old look until applyCss runs for them again.
void RendererCore::forgetColors() {
    colors_.clear();
    textColors_.clear();
    for (auto& [css, provider] : providers_) g_object_unref(provider);
    providers_.clear();
}

RendererCore::~RendererCore() {
    for (auto& [css, provider] : providers_) g_object_unref(provider);
}

// Covers style, size, weight and design; a font field that affects the text's look has to be in
// here, or a change to it would go unseen by updateText.
std::string effectiveFontKey(const Font& font) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d/%g/%d/%d", static_cast<int>(font.style), font.size,
                  static_cast<int>(font.weight), static_cast<int>(font.design));
    return buffer;
}

std::string formatNumber(double value) {
    // Only ever compared: the shortest exact form, without printf's locale and format parsing on every render.
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the string is built from the end pointer. The
    // shortest form of a double takes at most 24 characters, which fits the buffer.
    return std::string(buffer, written.ptr);
}

// Rounds to the nearest whole pixel, halves upward: 2.5 becomes 3 and 0.4 becomes 0. Negative,
// infinite and NaN lengths become 0.
int pixels(double length) { return std::isfinite(length) && length > 0 ? static_cast<int>(std::lround(length)) : 0; }

bool isStack(std::optional<NodeKind> kind, NodeKind which) { return kind && *kind == which; }

bool isDecorated(const Node& node) { return node.modifiers.background || node.modifiers.border; }

bool hasTitle(const Node& node) { return node.label || !node.text.empty(); }

// Alignments that say nothing about the horizontal, such as top, end up centred; verticalAlign
// does the same for leading and trailing.
GtkAlign horizontalAlign(Alignment alignment) {
    if (alignment == Alignment::leading) return GTK_ALIGN_START;
    if (alignment == Alignment::trailing) return GTK_ALIGN_END;
    return GTK_ALIGN_CENTER;
}

GtkAlign verticalAlign(Alignment alignment) {
    if (alignment == Alignment::top) return GTK_ALIGN_START;
    if (alignment == Alignment::bottom) return GTK_ALIGN_END;
    return GTK_ALIGN_CENTER;
}

namespace {

// updateText compares these values exactly to choose the justification, so 0 and 1 must stay
// exact.
double xAlignOf(Alignment alignment) {
    if (alignment == Alignment::leading) return 0;
    if (alignment == Alignment::trailing) return 1;
    return 0.5;
}

// "1": expands, "0": never (a fixed size), "": as its children say.
std::pair<std::string, std::string> expansion(const Node& node, const Environment& env) {
    const auto& frame = node.modifiers.frame;
    std::string h, v;
    const bool inRow = isStack(env.parentKind, NodeKind::horizontalStack);
    const bool inColumn = isStack(env.parentKind, NodeKind::verticalStack);
    switch (node.kind) {
    case NodeKind::spacer:
        // A spacer grows only along its stack: in a column it is "0" across and "1" down, in a row
        // the reverse. Outside both it grows both ways.
        h = inColumn ? "0" : "1";
        v = inRow ? "0" : "1";
        break;
    case NodeKind::slider:
    case NodeKind::textField:
    case NodeKind::grid: h = "1"; break;
    case NodeKind::scrollArea:
        h = "1";
        if (node.scrollAxis == Axis::vertical) v = "1";
        break;
    case NodeKind::divider:
        // In a row the divider stands upright, so it must not claim width.
        if (!inRow) h = "1";
        break;
    case NodeKind::path:
    case NodeKind::shape: h = "1"; break;
    case NodeKind::toggle:
        if (hasTitle(node)) h = "1";
        break;
    default: break;
    }
    // The frame comes after the kind so that it can overrule it, and a fixed width is tested last
    // so that it beats fillsWidth. A fixed height only cancels a "1": a vertical scroll area goes
    // to "0", while an empty value still follows the children.
    if (frame) {
        if (frame->fillsWidth) h = "1";
        if (frame->width) h = "0";
        if (frame->height) v = v == "1" ? "0" : v;
    }
    return {h, v};
}

void setExpand(GtkWidget* widget, const std::string& value, bool horizontal) {
    // Clearing the "set" flag lets GTK work out expansion from the children again. Setting a
    // value, even FALSE, turns that flag on and overrules them, which is how "0" differs from
    // empty.
    if (value.empty()) {
        if (horizontal)
            gtk_widget_set_hexpand_set(widget, FALSE);
        else
            gtk_widget_set_vexpand_set(widget, FALSE);
        return;
    }
    if (horizontal)
        gtk_widget_set_hexpand(widget, value == "1");
    else
        gtk_widget_set_vexpand(widget, value == "1");
}

void applyForeground(RenderedNode& r, const Node& node, const Environment& env, bool isText = false) {
    // The node's own colour wins over the inherited one. With neither, the CSS stays empty and
    // applyCss takes off an earlier colour, so the theme's shows again.
    const std::optional<Color> color = node.modifiers.foreground ? node.modifiers.foreground : env.foreground;
    std::string css;
    if (color && isText) {
        std::vector<Color> backgrounds = env.backgrounds;
        // The node's own background lies nearest the text, so it goes last.
        if (node.modifiers.background) backgrounds.push_back(*node.modifiers.background);
        css = "* { color: " + r.core->textCssColorOf(r.widget, *color, backgrounds) + "; }";
    } else if (color) {
        css = "* { color: " + r.core->cssColorOf(r.widget, *color) + "; }";
    }
    r.core->set(r, slotWidgetCss, css, [&] { r.core->applyCss(r.widget, r.widgetCss, css); });
}

} // namespace

// Margins, size and sensitivity go on the inner widget, expansion and hover help on the outer one.
// For a node without a wrapper the two are the same widget; with one, the inner margins become
// padding inside the decoration.
void applyModifiers(RenderedNode& r, const Node& node, const Environment& env) {
    const Modifiers& m = node.modifiers;
    r.core->set(r, slotMargins,
                formatNumber(m.padding.top) + "," + formatNumber(m.padding.leading) + "," +
                    formatNumber(m.padding.bottom) + "," + formatNumber(m.padding.trailing),
                [&] {
                    gtk_widget_set_margin_top(r.widget, pixels(m.padding.top));
                    gtk_widget_set_margin_start(r.widget, pixels(m.padding.leading));
                    gtk_widget_set_margin_bottom(r.widget, pixels(m.padding.bottom));
                    gtk_widget_set_margin_end(r.widget, pixels(m.padding.trailing));
                });
    // GTK reads -1 as no request, so the natural size applies: a frame with only a width of 120.4
    // gives "120x-1".
    const int width = m.frame && m.frame->width ? pixels(*m.frame->width) : -1;
    const int height = m.frame && m.frame->height ? pixels(*m.frame->height) : -1;
    r.core->set(r, slotSize, std::to_string(width) + "x" + std::to_string(height),
                // The frame holds the content; padding and decoration go around it.
                [&] { gtk_widget_set_size_request(r.widget, width, height); });
    // Plain names, not a structured binding: clang 14 cannot capture those in the lambdas below.
    const auto expand = expansion(node, env);
    const std::string& h = expand.first;
    const std::string& v = expand.second;
    r.core->set(r, slotHExpand, h, [&] { setExpand(r.outer, h, true); });
    r.core->set(r, slotVExpand, v, [&] { setExpand(r.outer, v, false); });
    r.core->set(r, slotTooltip, m.help,
                [&] { gtk_widget_set_tooltip_text(r.outer, m.help.empty() ? nullptr : m.help.c_str()); });
    // A disabled control still shows its hover help (set on the outer widget), which says why.
    r.core->set(r, slotSensitive, m.disabled ? "0" : "1", [&] { gtk_widget_set_sensitive(r.widget, !m.disabled); });
    if (r.outer != r.widget) {
        std::string css = "* { padding: 0; border-radius: " + std::to_string(pixels(m.cornerRadius)) + "px; ";
        // A node with only a border still writes a clear background, so the theme's cannot show
        // through the wrapper.
        const Color background = m.background.value_or(color(NamedColor::clear));
        css += "background-color: " + r.core->cssColorOf(r.outer, background) + "; background-image: none; ";
        if (m.border) {
            css += "border: " + std::to_string(pixels(m.border->width)) + "px solid " +
                   r.core->cssColorOf(r.outer, m.border->color) + "; ";
        }
        css += "}";
        // The key is the finished CSS with its resolved colours, so a new theme colour changes the
        // key even when the node itself is unchanged.
        r.core->set(r, slotWrapperCss, css, [&] { r.core->applyCss(r.outer, r.wrapperCss, css); });
    }
}

void updateText(RenderedNode& r, const Node& node, const Environment& env) {
    GtkLabel* label = GTK_LABEL(r.widget);
    r.core->set(r, slotText, node.text, [&] { gtk_label_set_text(label, node.text.c_str()); });
    const bool whole = node.modifiers.wholeLine;
    // A whole line is also a single one, so it wins when both are asked for.
    const bool single = node.modifiers.singleLine || whole;
    r.core->set(r, slotLineMode,
                whole    ? "2"
                : single ? "1"
                         : "0",
                [&] {
                    // A single line is cut with an ellipsis; other text wraps, so neither widens the popover. A
                    // whole line is neither: it keeps its width, and the cut falls on the text beside it.
                    gtk_label_set_single_line_mode(label, single);
                    gtk_label_set_line_wrap(label, !single);
                    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
                    gtk_label_set_ellipsize(label, single && !whole ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
                });
    // The node's font comes first, then the inherited one, then the system font at 13; updateImage
    // follows the same order, so an icon matches the text beside it.
    const Font font = node.modifiers.font ? *node.modifiers.font : env.font.value_or(systemFont(13));
    r.core->set(r, slotFont, effectiveFontKey(font), [&] {
        PangoAttrList* attributes = fontAttributes(font);
        gtk_label_set_attributes(label, attributes);
        // The label holds its own reference to the list, so ours is given back here.
        pango_attr_list_unref(attributes);
    });
    const auto& frame = node.modifiers.frame;
    // A frame's alignment comes first, then that of an enclosing vertical stack; text elsewhere is
    // leading.
    const Alignment alignment =
        frame ? frame->alignment
              : (isStack(env.parentKind, NodeKind::verticalStack) ? env.parentAlignment : Alignment::leading);
    const double x = xAlignOf(alignment);
    r.core->set(r, slotXAlign, formatNumber(x), [&] {
        gtk_label_set_xalign(label, static_cast<float>(x));
        // xalign places the text block in the label, while justify lines up the wrapped lines with
        // each other; several lines need both.
        gtk_label_set_justify(label, x == 0 ? GTK_JUSTIFY_LEFT : (x == 1 ? GTK_JUSTIFY_RIGHT : GTK_JUSTIFY_CENTER));
    });
    applyForeground(r, node, env, true);
}

void updateImage(RenderedNode& r, const Node& node, const Environment& env) {
    const std::string icon = iconNameForSymbol(node.symbol);
    r.core->set(r, slotIcon, icon, [&] {
        // A symbol with no icon name empties the image, so the icon from an earlier render does
        // not stay.
        if (icon.empty())
            gtk_image_clear(GTK_IMAGE(r.widget));
        else
            gtk_image_set_from_icon_name(GTK_IMAGE(r.widget), icon.c_str(), GTK_ICON_SIZE_MENU);
    });
    const Font font = node.modifiers.font ? *node.modifiers.font : env.font.value_or(systemFont(13));
    const int size = iconPixelSize(font);
    // A pixel size overrules the menu size given with the icon name, so the icon scales with the
    // font.
    r.core->set(r, slotIconSize, std::to_string(size), [&] { gtk_image_set_pixel_size(GTK_IMAGE(r.widget), size); });
    r.core->set(r, slotAccessible, node.modifiers.help,
                [&] { atk_object_set_name(gtk_widget_get_accessible(r.widget), node.modifiers.help.c_str()); });
    applyForeground(r, node, env);
}

} // namespace corvane::ui::gtk
