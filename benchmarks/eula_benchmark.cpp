// Time of the agreement's parse and layout, and of one full repaint of its
// dialog, each the median of several runs. Not a test: benchmarks/benchmark.sh
// runs it.
#include "platform/gdiplus_startup.hpp"
#include "ui/eula_dialog.hpp"
#include "ui/eula_document.hpp"
#include "ui/eula_syntax.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quen::um::executables::updater;

namespace {

constexpr int runs = 15;

struct timing {
    double median_ms;
    double fastest_ms;
};

// Runs work the given number of times and sorts the times; with 15 runs the median is times[7],
// the eighth fastest, and front() is the fastest.
timing time_of(const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front()};
}

void print(const char* what, timing t)
{
    std::printf("%-52s median %8.2f ms   fastest %8.2f ms\n", what, t.median_ms, t.fastest_ms);
}

} // namespace

int wmain()
{
    // GDI+ is started before any font, brush or bitmap below is made.
    start_gdiplus();
    const std::string document = eula_document();
    eula_resources resources;
    const layout_context context = eula_layout_context(resources);
    const Gdiplus::PointF origin(45.0f, 45.0f);

    std::shared_ptr<peg::ast> tree;
    layout_result layout;
    // The layout timing reuses the tree from this timing's last run, so this timing must come
    // first.
    print("parse (grammar loaded each time)", time_of([&] { tree = parse_eula_document(eula_grammar, document); }));
    print("layout", time_of([&] {
              layout = layout_node(context, tree, origin, resources.body_font.get(), &resources.text_brush);
          }));
    // layout keeps the last result, which the count and the dialog state below both use.
    print("parse and layout", time_of([&] {
              layout = layout_node(context, parse_eula_document(eula_grammar, document), origin,
                                   resources.body_font.get(), &resources.text_brush);
          }));
    std::printf("measuring calls per layout: %zu\n", layout.items.size());

    eula_dialog_state state = make_eula_dialog_state(resources, layout.items, layout.cursor);
    Gdiplus::Bitmap frame(eula_dialog_width, eula_dialog_height, PixelFormat32bppARGB);
    print("paint callback into a 680 x 500 bitmap", time_of([&] {
              // A new Graphics on the same bitmap in each run, covering the full dialog rectangle.
              Gdiplus::Graphics graphics(&frame);
              eula_paint(graphics, Gdiplus::Rect(0, 0, eula_dialog_width, eula_dialog_height), &state);
          }));

    // The whole path of one repaint: the framework's off-screen bitmap, the
    // callback, and the copy to the window.
    window_config config;
    config.width = eula_dialog_width;
    config.height = eula_dialog_height;
    config.user_data = &state;
    config.on_paint = eula_paint;
    window dialog(config);
    open_window(dialog, GetModuleHandleW(nullptr));
    print("full repaint of the dialog window", time_of([&] {
              // RDW_UPDATENOW makes the window paint before RedrawWindow returns, so the time
              // covers the whole repaint.
              RedrawWindow(dialog.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
          }));
    return 0;
}
