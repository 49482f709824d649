/*
 * Runs one benchmark contender in this process and hands its figures to the parent through a
 * result file. run_benchmark_child picks the contender from the arguments, and each contender
 * returns a map of named figures. The map is written under a ".partial" name and then renamed, so
 * read_benchmark_figures only sees a complete file. For the updater contender, download_updates
 * runs on a worker thread while this thread pumps the progress window's messages. The worker
 * stamps times from the progress reports and closes the window when it is done.
 */
#include "benchmarks/update_benchmark_child.hpp"

#include "benchmarks/plain_tar_download.hpp"
#include "platform/gdiplus_startup.hpp"
#include "platform/text_encoding.hpp"
#include "ui/window.hpp"
#include "update/download_updates.hpp"
#include "update/installation_checksums.hpp"
#include "update/progress_redraw.hpp"
#include "update/progress_window.hpp"
#include "update/update_worker.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <windows.h>

#include <psapi.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

double seconds_between(clock_type::time_point from, clock_type::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double peak_working_set_mib()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    // PeakWorkingSetSize is in bytes and 1 << 20 is 1048576, so a peak of 52428800 bytes gives
    // 50.0.
    return static_cast<double>(counters.PeakWorkingSetSize) / (1 << 20);
}

// Counts each paint of the progress window over the process's life. It is read once, after the
// worker has joined.
std::atomic<int> paints{0};

// Passed to progress_window_config in place of paint_progress_window, so each paint is counted
// before it is drawn.
void counted_paint(Gdiplus::Graphics& graphics, const Gdiplus::Rect& bounds, void* user_data)
{
    ++paints;
    paint_progress_window(graphics, bounds, user_data);
}

// The interactive contender as the update worker takes it, with the moments the
// reports mark: the checksums end at `waiting`, the last `updating` report
// ends the transfer, and download_updates returns after the commit. The
// window's close is not timed: under a managed X11 driver Wine waits for a
// window manager there, which has nothing to do with the update.
benchmark_figures updater_contender(const std::string& base_url)
{
    start_gdiplus();
    progress_window_state state;
    state.settings = server_settings{base_url, {}, false};
    window progress(progress_window_config(&state, counted_paint));
    open_window(progress, GetModuleHandleW(nullptr));
    const std::string session_id(64, '0');
    clock_type::time_point start, requested, received, done;
    bool updated = false;
    std::string failure;
    // The lambda captures by reference and writes start, requested, received, done, updated and
    // failure. They are read only after worker.join().
    std::thread worker([&] {
        try {
            progress_redraw redraw(&progress);
            const on_update_progress report{&state, &redraw};
            start = clock_type::now();
            // If no waiting or updating report ever arrives, the spans still come out sensible:
            // with no updating report, commit equals total.
            requested = received = start;
            updated = download_updates(state.settings, session_id, 0,
                                       [&](std::int32_t status, std::uint64_t current, std::uint64_t total) {
                                           if (status == waiting) {
                                               requested = clock_type::now();
                                           } else if (status == updating) {
                                               received = clock_type::now();
                                           }
                                           report(status, current, total);
                                       });
        } catch (const std::exception& e) {
            failure = e.what();
        }
        done = clock_type::now();
        // The window's result is 0 after a successful update and 1 otherwise, including after an
        // exception.
        progress.result = updated ? 0 : 1;
        // SendMessageW returns only once the window's thread has handled WM_CLOSE. That thread is
        // the one running the message loop below.
        SendMessageW(progress.hwnd, WM_CLOSE, 0, 0);
    });
    // This thread owns the window, so it must pump messages here; otherwise the worker's
    // SendMessageW is never handled.
    run_message_loop(progress);
    worker.join();
    close_window(progress);
    if (!failure.empty()) {
        std::fprintf(stderr, "the update failed: %s\n", failure.c_str());
    }
    // For example, with start 0 s, the last waiting report at 2.0 s, the last updating report at
    // 9.5 s and done at 10.0 s, this gives total 10.0, checksums 2.0, apply 8.0 and commit 0.5.
    return {{"ok", failure.empty() && updated ? 1 : 0},
            {"total", seconds_between(start, done)},
            {"checksums", seconds_between(start, requested)},
            {"apply", seconds_between(requested, done)},
            {"commit", seconds_between(received, done)},
            {"paints", paints.load()},
            {"peak_mib", peak_working_set_mib()}};
}

benchmark_figures plain_contender(const std::string& base_url, const fs::path& folder, bool flush)
{
    const auto start = clock_type::now();
    // The update endpoint's path is appended to the base URL.
    const plain_download_result result =
        plain_tar_download(base_url + "/v2/update", folder, update_receive_buffer_bytes, 0, flush);
    const double elapsed = seconds_between(start, clock_type::now());
    return {{"ok", result.ok ? 1 : 0},
            {"total", elapsed},
            {"files", static_cast<double>(result.files)},
            {"peak_mib", peak_working_set_mib()}};
}

// The checksums of the installed files alone, as the request gathers them.
benchmark_figures checksums_contender(const fs::path& folder)
{
    nlohmann::json body = nlohmann::json::object();
    const auto start = clock_type::now();
    // The progress callback does nothing, so the timing covers only the gathering.
    add_installation_checksums(folder, body, [](std::int32_t, std::uint64_t, std::uint64_t) {});
    const double elapsed = seconds_between(start, clock_type::now());
    // If no "f" key was added, operator[] inserts a null and its size() is 0.
    return {{"ok", 1}, {"total", elapsed}, {"files", static_cast<double>(body["f"].size())}};
}

} // namespace

int run_benchmark_child(int argc, wchar_t** argv)
{
    // argv[0] is the program and argv[1] the switch, so all four operands need six entries.
    if (argc < 6) {
        std::fprintf(stderr, "usage: --apply CONTENDER BASE_URL FOLDER RESULT_FILE\n");
        return 2;
    }
    const std::wstring contender = argv[2];
    const std::string base_url = to_utf8(argv[3]);
    const fs::path folder = argv[4];
    const fs::path result_file = argv[5];
    benchmark_figures figures;
    if (contender == L"updater") {
        figures = updater_contender(base_url);
    } else if (contender == L"plain" || contender == L"plain-flush") {
        figures = plain_contender(base_url, folder, contender == L"plain-flush");
    } else if (contender == L"checksums") {
        figures = checksums_contender(folder);
    } else {
        std::fprintf(stderr, "unknown contender\n");
        return 2;
    }
    // Under another name first, so that the parent never reads half of it.
    const fs::path partial = fs::path(result_file) += L".partial";
    {
        // The stream closes at the end of this block, so every line is on disk before the rename.
        std::ofstream out(partial);
        for (const auto& [name, value] : figures) {
            // Six decimals, for example 2.5 is written as "total 2.500000".
            out << name << ' ' << fmt::format("{:.6f}", value) << '\n';
        }
    }
    // Replaces any result file already at that path.
    fs::rename(partial, result_file);
    // Exit code 0 only when ok is 1. Usage errors and an unknown contender return 2 above.
    return figures["ok"] == 1 ? 0 : 1;
}

benchmark_figures read_benchmark_figures(const fs::path& file)
{
    benchmark_figures figures;
    std::ifstream in(file);
    std::string name;
    double value = 0;
    // Reads name/value pairs until extraction fails. A missing file yields an empty map, and a
    // value that is not a number ends the reading there.
    while (in >> name >> value) {
        figures[name] = value;
    }
    return figures;
}

} // namespace quen::um::executables::updater
