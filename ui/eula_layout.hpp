#pragma once
// Lays the agreement's syntax tree out once into positioned runs of text, in
// logical pixels: runs flow left to right from the box's left edge, a run
// that would pass its right edge starts the next line whole, and every
// heading and paragraph ends with the cursor back at the left edge.

#include "peg/peg_parser.hpp"
#include "platform/gdiplus.hpp"

#include <memory>
#include <string>
#include <vector>

namespace quen::um::executables::updater {

inline constexpr Gdiplus::REAL layout_line_step = 20.0f;      // in every font
inline constexpr Gdiplus::REAL layout_paragraph_step = 40.0f; // below a paragraph's last line
inline constexpr Gdiplus::REAL layout_blank_width = 5.0f;

struct text_item {
    std::wstring text;
    std::wstring link; // empty: no link; else what a click opens
    Gdiplus::RectF bounds; // before the scroll offset
    const Gdiplus::Font* font = nullptr;
    const Gdiplus::Brush* brush = nullptr;
};

struct layout_context {
    Gdiplus::RectF box{45.0f, 45.0f, 570.0f, 350.0f}; // the text area; its left and right edges count
    Gdiplus::Graphics* measuring_graphics = nullptr;
    const Gdiplus::Font* heading_font = nullptr;
    const Gdiplus::Font* link_font = nullptr;
    const Gdiplus::Brush* link_brush = nullptr;
};

struct layout_result {
    std::vector<text_item> items;
    Gdiplus::PointF cursor; // where the next run would begin
};

enum class link_kind { none = 0, web = 1, email = 2 };

// One node and everything below it. A node of a name that the agreement's
// grammar does not make raises a runtime error.
layout_result layout_node(const layout_context& context, const std::shared_ptr<peg::ast>& node,
                          Gdiplus::PointF cursor, const Gdiplus::Font* font, const Gdiplus::Brush* brush);

layout_result layout_children(const layout_context& context, const std::vector<std::shared_ptr<peg::ast>>& children,
                              Gdiplus::PointF cursor, const Gdiplus::Font* font, const Gdiplus::Brush* brush);

// The one run of a leaf. A token that cannot be measured gives no run and
// the cursor (0, 0), and leaves the failure as the measuring Graphics' last
// status.
layout_result layout_text(const layout_context& context, const std::shared_ptr<peg::ast>& node,
                          Gdiplus::PointF cursor, const Gdiplus::Font* font, const Gdiplus::Brush* brush,
                          link_kind link);

} // namespace quen::um::executables::updater
