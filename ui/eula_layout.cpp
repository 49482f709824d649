/*
 * Turns the agreement's parse tree into positioned text runs in one recursive pass. layout_node
 * picks font, brush and link kind by node name, layout_children threads the cursor through
 * siblings in order so each starts where the previous one ended, and layout_text measures one
 * token with the measuring Graphics and moves it to the next line when it would pass the box's
 * right edge. Only the context and the running cursor carry state between calls.
 */
#include "ui/eula_layout.hpp"

#include "platform/text_encoding.hpp"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <iterator>
#include <stdexcept>

namespace quen::um::executables::updater {

layout_result layout_node(const layout_context& context, const std::shared_ptr<peg::ast>& node,
                          Gdiplus::PointF cursor, const Gdiplus::Font* font, const Gdiplus::Brush* brush)
{
    const std::string& name = node->name;
    if (name == "Document") {
        return layout_children(context, node->nodes, cursor, font, brush);
    }
    if (name == "Heading") {
        // A heading swaps only the font; its brush stays the one passed in, and links inside it
        // still take the link font.
        return layout_children(context, node->nodes, cursor, context.heading_font, brush);
    }
    if (name == "Paragraph") {
        // Children start at the cursor as given; only after them does the paragraph go back to the
        // left edge, 40 below the Y of its last line, so a one-line paragraph at Y 45 leaves the
        // next one at 85.
        layout_result result = layout_children(context, node->nodes, cursor, font, brush);
        // Empty lines add nothing: paragraphs stand this far apart either way.
        result.cursor = Gdiplus::PointF(context.box.X, result.cursor.Y + layout_paragraph_step);
        return result;
    }
    if (name == "Word") {
        return layout_text(context, node, cursor, font, brush, link_kind::none);
    }
    if (name == "Link") {
        // A web link opens its own text; an address gets mailto: in front of it.
        return layout_text(context, node, cursor, context.link_font, context.link_brush, link_kind::web);
    }
    if (name == "Email") {
        return layout_text(context, node, cursor, context.link_font, context.link_brush, link_kind::email);
    }
    if (name == "Space") {
        // A blank makes no run and never wraps, so the cursor may pass the right edge and the next
        // token wraps instead: from X 613 the blank leaves 618, already past 615.
        return {{}, Gdiplus::PointF(cursor.X + layout_blank_width, cursor.Y)};
    }
    throw std::runtime_error(fmt::format("layout_node: the agreement holds a node \"{}\" that has no layout", name));
}

layout_result layout_children(const layout_context& context, const std::vector<std::shared_ptr<peg::ast>>& children,
                              Gdiplus::PointF cursor, const Gdiplus::Font* font, const Gdiplus::Brush* brush)
{
    layout_result result{{}, cursor};
    for (const auto& child : children) {
        // Each child starts where the previous one ended; runs are moved into the result in
        // document order.
        layout_result part = layout_node(context, child, result.cursor, font, brush);
        result.items.insert(result.items.end(), std::make_move_iterator(part.items.begin()),
                            std::make_move_iterator(part.items.end()));
        result.cursor = part.cursor;
    }
    return result;
}

layout_result layout_text(const layout_context& context, const std::shared_ptr<peg::ast>& node,
                          Gdiplus::PointF cursor, const Gdiplus::Font* font, const Gdiplus::Brush* brush,
                          link_kind link)
{
    // For ASCII, one byte gives one character of the same code; the maker's
    // name may bring UTF-8.
    std::wstring text = widen_text(node->token);
    // Stays empty for plain words, which the input handlers read as a run without a link.
    std::wstring target;
    if (link == link_kind::web) {
        target = text;
    } else if (link == link_kind::email) {
        target = fmt::format(L"mailto:{}", text);
    }

    // A layout rectangle without width or height sets no limit: the token is
    // measured on one line.
    Gdiplus::RectF measured;
    const Gdiplus::Status status = context.measuring_graphics->MeasureString(
        text.c_str(), static_cast<INT>(text.size()), font, Gdiplus::RectF(cursor.X, cursor.Y, 0.0f, 0.0f),
        Gdiplus::StringFormat::GenericTypographic(), &measured);
    // The failed status stays in the measuring Graphics; the caller gets no run and the origin as
    // cursor.
    if (status != Gdiplus::Ok) {
        return {{}, Gdiplus::PointF(0.0f, 0.0f)};
    }

    // A token is never split; one wider than the box stands alone on its
    // line and runs past the right edge.
    const Gdiplus::REAL right_edge = context.box.X + context.box.Width;
    layout_result result;
    Gdiplus::RectF bounds = measured;
    // Strictly greater, so a run whose right edge is exactly 615 in the default box stays. The
    // test uses the measured edge, not the cursor, so a token wider than the box wraps even from
    // the left edge.
    if (measured.X + measured.Width > right_edge) {
        bounds = Gdiplus::RectF(context.box.X, cursor.Y + layout_line_step, measured.Width, measured.Height);
        // The wrapped run keeps its measured height; the new line is 20 lower whatever the font's
        // height, and the cursor sits just after the run.
        result.cursor = Gdiplus::PointF(context.box.X + measured.Width, cursor.Y + layout_line_step);
    } else {
        result.cursor = Gdiplus::PointF(cursor.X + measured.Width, cursor.Y);
    }
    result.items.push_back(text_item{std::move(text), std::move(target), bounds, font, brush});
    return result;
}

} // namespace quen::um::executables::updater
