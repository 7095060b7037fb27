// Stroked paths (sparklines) and filled shapes (dots, bars), drawn with cairo in a drawing area.

#include "UI/Gtk/GtkStyle.h"
#include "UI/Gtk/RenderedNode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvane::ui::gtk {

namespace {

// Adds a closed outline to the path and leaves filling or clipping to the caller. The radius is
// held to half the shorter side, so a 40 by 6 bar with radius 10 gets 3 and round ends; a radius
// that is not finite gives square corners. Width and height must not be negative, or the clamp has
// no valid range; onDraw returns before calling it with an empty size.
void roundedRectangle(cairo_t* cr, double width, double height, double radius) {
    radius = std::isfinite(radius) ? std::clamp(radius, 0.0, std::min(width, height) / 2) : 0.0;
    // Without a fresh sub-path, the first arc would be joined by a line to any current point.
    cairo_new_sub_path(cr);
    cairo_arc(cr, width - radius, radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, width - radius, height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, radius, height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    const RenderedNode& node = *static_cast<RenderedNode*>(data);
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    // Looked up at each draw, so a theme change shows at once.
    const GdkRGBA color = resolveColor(gtk_widget_get_style_context(widget), node.fill);
    gdk_cairo_set_source_rgba(cr, &color);
    if (node.kind == NodeKind::path) {
        // Values the engine could not measure must not put cairo into its error state.
        const bool drawable = std::all_of(node.points.begin(), node.points.end(),
                                          [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
        // One point makes no line, and the negated comparison turns away a NaN width along with
        // zero and negative ones.
        if (node.points.size() < 2 || !drawable || !(node.lineWidth > 0)) return FALSE;
        // Points are fractions of the allocated size: (0.5, 0.25) in a 200 by 40 area lands at
        // (100, 10). A resize therefore needs no new points.
        cairo_move_to(cr, node.points.front().x * width, node.points.front().y * height);
        for (std::size_t i = 1; i < node.points.size(); ++i)
            cairo_line_to(cr, node.points[i].x * width, node.points[i].y * height);
        cairo_set_line_width(cr, node.lineWidth);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr, 10);
        cairo_stroke(cr);
        return FALSE;
    }
    const double fraction = std::isfinite(node.widthFraction) ? std::clamp(node.widthFraction, 0.0, 1.0) : 0.0;
    const double filled = width * fraction;
    if (filled <= 0 || height <= 0) return FALSE;
    // Past the right edge is cut off by the widget's own clip.
    const double start = std::isfinite(node.startFraction) && std::isfinite(node.startOffset)
                             ? std::clamp(node.startFraction, 0.0, 1.0) * width + node.startOffset
                             : 0.0;
    if (node.shapeKind == ShapeKind::barSegment) {
        // The clip is the whole bar's outline, so a segment is rounded only where it meets the
        // bar's ends. With width 200, start 0.5, offset 2 and fraction 0.25, it covers 102 to 152.
        roundedRectangle(cr, width, height, node.cornerRadius);
        cairo_clip(cr);
        cairo_rectangle(cr, start, 0, filled, height);
        cairo_fill(cr);
        return FALSE;
    }
    cairo_translate(cr, start, 0);
    if (node.shapeKind == ShapeKind::circle) {
        const double radius = std::min(filled, height) / 2;
        cairo_arc(cr, filled / 2, height / 2, radius, 0, 2 * M_PI);
    } else {
        roundedRectangle(cr, filled, height, node.cornerRadius);
    }
    cairo_fill(cr);
    return FALSE;
}

} // namespace

GtkWidget* createDrawing(RenderedNode& node) {
    GtkWidget* area = gtk_drawing_area_new();
    node.core->connect(node, area, "draw", G_CALLBACK(onDraw));
    return area;
}

// The key must hold every value the lambda copies for onDraw; one left out could change without a
// redraw. The fill goes in by name and opacity, since onDraw resolves it against the theme.
void updateDrawing(RenderedNode& node, const Node& source, const Environment& env) {
    const Color fill = source.modifiers.foreground.value_or(env.foreground.value_or(color(NamedColor::primary)));
    std::string key;
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%d/%g/%d/%g/%g/%g/%g/%d/%g|", static_cast<int>(source.kind), source.lineWidth,
                  static_cast<int>(source.shapeKind), source.widthFraction, source.startFraction, source.startOffset,
                  source.modifiers.cornerRadius, static_cast<int>(fill.name), fill.opacity);
    key = buffer;
    for (const auto& point : source.points) {
        std::snprintf(buffer, sizeof buffer, "%g,%g;", point.x, point.y);
        key += buffer;
    }
    node.core->set(node, slotDrawing, key, [&] {
        node.points = source.points;
        node.lineWidth = source.lineWidth;
        node.shapeKind = source.shapeKind;
        node.widthFraction = source.widthFraction;
        node.startFraction = source.startFraction;
        node.startOffset = source.startOffset;
        node.cornerRadius = source.modifiers.cornerRadius;
        node.fill = fill;
        // GTK cannot notice changes to the node's plain fields, so the redraw is asked for.
        gtk_widget_queue_draw(node.widget);
    });
}

} // namespace corvane::ui::gtk
