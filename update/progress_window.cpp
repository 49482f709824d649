/*
 * Paints the progress window from a progress_window_state that another thread keeps updating. Each
 * paint reads the state's atomics once, then fills the background chosen by the server URL, draws
 * the logo if it decoded, the status line if a font could be made, and the bar once a total is
 * known. Colour, text and fill width are separate functions, so they can be checked without a
 * window. load_png_resource copies a module resource into global memory owned by a stream, which
 * the bitmap then decodes from.
 */
#include "update/progress_window.hpp"

#include "app/build_settings.hpp"
#include "platform/resource_bytes.hpp"
#include "platform/com_ptr.hpp"
#include "platform/unique_resource.hpp"
#include "ui/dialog_font.hpp"
#include "update/progress.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace quen::um::executables::updater {
namespace {

constexpr Gdiplus::ARGB development_colour = 0xFFC81212;
constexpr Gdiplus::ARGB staging_colour = 0xFFC8AF12;
constexpr Gdiplus::ARGB local_colour = 0xFF00A2E8;
constexpr Gdiplus::ARGB normal_colour = 0xFF121212;
constexpr Gdiplus::ARGB text_colour = 0xFFF0F0F0;
constexpr Gdiplus::ARGB track_colour = 0xFF323232;

constexpr const wchar_t* font_family = L"Verdana";
constexpr Gdiplus::REAL font_size = 12.0f;

constexpr INT bar_left = 20;
constexpr INT bar_top = 180;
constexpr INT bar_width = 300;
constexpr INT bar_height = 7;

// progress_status_text picks among these with an index from 0 to jokes.size() - 1, so a new entry
// here becomes eligible without other changes.
constexpr std::array<const wchar_t*, 9> jokes = {
    L"Thinking, or something like that...",
    L"Waiting for my cup of tea...",
    L"Playing a round of CS2...",
    L"Popping some heads...",
    L"Buying 2 flashbangs instead of nade...",
    L"Rushing mid with shotgun every round...",
    L"Nice to see you back...",
    L"Negev on B, pro strat, just sayin'...",
    L"Pros, like Velnor, have mastered Negev...",
};

// The host part of a URL: after "://" up to the port, path or end.
constexpr std::string_view host_of(std::string_view url)
{
    if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
        url.remove_prefix(scheme_end + 3);
    }
    return url.substr(0, url.find_first_of(":/"));
}

} // namespace

Gdiplus::ARGB progress_background_colour(std::string_view base_url)
{
    // The order of checks decides mixed URLs: "-dev" is tested first, so "a-stage-dev" is red. The
    // search is a case-sensitive substring, so "my-devices" is red but "EU-DEV" falls through to
    // normal.
    if (base_url.find("-dev") != std::string_view::npos) {
        return development_colour;
    }
    if (base_url.find("-stage") != std::string_view::npos) {
        return staging_colour;
    }
    // Without the endpoint its host is empty, which every URL would contain.
    if (!local_endpoint_url.empty() && base_url.find(host_of(local_endpoint_url)) != std::string_view::npos) {
        return local_colour;
    }
    return normal_colour;
}

const wchar_t* progress_status_text(std::int32_t status)
{
    // Any value outside the three statuses, negative ones included, reaches the default branch.
    switch (status) {
    case verifying:
        return L"Verifying...";
    case updating:
        return L"Updating...";
    case waiting: {
        // A fresh generator at every paint, so a repaint may tell another one.
        std::random_device source;
        // Seeded from random_device on every call, so two paints of the same waiting state may
        // show different lines.
        std::mt19937 generator(source());
        std::uniform_int_distribution<std::size_t> pick(0, jokes.size() - 1);
        return jokes[pick(generator)];
    }
    default:
        return L"Confused...";
    }
}

std::int32_t progress_fill_width(std::uint64_t current, std::uint64_t total)
{
    // Example: 1 of 2 gives 0.5 * 300 = 150; 5000 of the largest 64-bit total gives a fraction so
    // small that it truncates to 0. The caller must keep total above 0, which
    // paint_progress_window does.
    const double width =
        static_cast<double>(current) / static_cast<double>(total) * static_cast<double>(bar_width);
    // Only a count far beyond its total leaves the 32-bit range; converting
    // such a value would be undefined, so it stops at the range's end.
    if (width >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    // The cast truncates toward zero and nothing clamps the result: 3 of 2 gives 450, wider than
    // the 300-pixel track.
    return static_cast<std::int32_t>(width);
}

void paint_progress_window(Gdiplus::Graphics& graphics, const Gdiplus::Rect& bounds, void* user_data)
{
    // user_data must point at a progress_window_state; the window passes it back unchanged.
    const auto& state = *static_cast<const progress_window_state*>(user_data);
    // Each field is loaded once, so the status line and the bar drawn in this paint use one value
    // apiece even if the worker stores new ones meanwhile.
    const std::uint64_t total = state.total.load();
    const std::uint64_t current = state.current.load();
    const std::int32_t status = state.status.load();

    const Gdiplus::SolidBrush background{Gdiplus::Color(progress_background_colour(state.settings.base_url))};
    const Gdiplus::SolidBrush text{Gdiplus::Color(text_colour)};
    const Gdiplus::SolidBrush track{Gdiplus::Color(track_colour)};
    // The font is created on every paint and may come back null; the text step below checks for
    // that.
    const std::unique_ptr<Gdiplus::Font> font =
        create_dialog_font(font_family, font_size, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericDefault());
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);

    // The whole client area is filled first, so the transparent parts of the logo and everything
    // outside the bar show the server colour.
    graphics.FillRectangle(&background, bounds);

    // The logo is null when the resource was missing, and holds no image when decoding failed; in
    // both cases the background shows where the logo would be.
    if (state.logo != nullptr && state.logo->GetLastStatus() == Gdiplus::Ok) {
        graphics.DrawImage(state.logo.get(), Gdiplus::Rect(77, 25, 200, 110));
    }

    // Without any usable font the line is left out rather than drawn with a
    // font that failed.
    if (font != nullptr) {
        // Copied into a wstring only to get the length that DrawString takes.
        const std::wstring line = progress_status_text(status);
        graphics.DrawString(line.c_str(), static_cast<INT>(line.size()), font.get(),
                            Gdiplus::RectF(20.0f, 150.0f, 300.0f, 20.0f), &format, &text);
    }

    // A total of 0 means nothing has been reported yet: neither track nor fill is drawn, and the
    // division in progress_fill_width is never reached with 0.
    if (total != 0) {
        graphics.FillRectangle(&track, bar_left, bar_top, bar_width, bar_height);
        // The fill uses the text brush and is drawn after the track, so it covers the track's left
        // part; an oversized width is clipped only by the window.
        graphics.FillRectangle(&text, bar_left, bar_top, progress_fill_width(current, total), bar_height);
    }
}

std::unique_ptr<Gdiplus::Bitmap> load_png_resource(HMODULE module, WORD identifier, const wchar_t* type)
{
    const auto bytes = find_resource_bytes(module, identifier, type);
    if (!bytes) {
        return nullptr;
    }
    const std::size_t size = bytes->size();
    // CreateStreamOnHGlobal takes a movable block, hence GMEM_MOVEABLE; the copy lets the stream
    // own memory that outlives the resource lookup.
    unique_hglobal block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size));
    if (!block) {
        return nullptr;
    }
    void* copy = GlobalLock(block.get());
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, bytes->data(), size);
    // The block is unlocked before the stream takes it, since the stream locks it itself when it
    // reads.
    GlobalUnlock(block.get());

    // The stream takes the block over and frees it with its last reference,
    // which GDI+ holds for as long as the bitmap may read from it.
    com_ptr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(block.get(), TRUE, stream.put()))) {
        return nullptr;
    }
    // Ownership passes to the stream only after creation succeeded; on the failure path above the
    // block is still held by block.
    block.release();
    // A stream that does not decode still yields a Bitmap object, whose GetLastStatus is then not
    // Ok; paint_progress_window checks that status.
    return std::unique_ptr<Gdiplus::Bitmap>(new Gdiplus::Bitmap(stream.get()));
}

window_config progress_window_config(void* user_data, paint_callback on_paint)
{
    window_config config;
    // Only size, user data and paint callback are set; every other window_config field keeps its
    // default.
    config.width = progress_window_width;
    config.height = progress_window_height;
    config.user_data = user_data;
    config.on_paint = on_paint;
    return config;
}

} // namespace quen::um::executables::updater
