// Applies update replies from the tests' update server on loopback three
// ways in the same run: download_updates behind the real progress window
// (the interactive road: the worker thread, its progress reports and the
// window's repaints), the plain program of plain_tar_download.hpp (Wine's
// own floor with the same libcurl), and the host's curl piped into GNU tar.
// The cases: 1 GiB as one file, 1 GiB in 160 files and 100 MiB in 1,600
// files. Runs are interleaved and the medians printed with the ratios, and
// the peak working set after each case shows whether memory grows with the
// reply. Before that, the plain program is timed with several libcurl
// receive buffers and write sizes, which is how the updater's were chosen.
// Not a test: benchmarks/benchmark.sh runs it. TARVENDO_BENCHMARK_RUNS (3).
#include "app/installation_paths.hpp"
#include "platform/gdiplus_startup.hpp"
#include "testing/temp_folder.hpp"
#include "testing/unix_program.hpp"
#include "ui/window.hpp"
#include "update/download_updates.hpp"
#include "benchmarks/plain_tar_download.hpp"
#include "update/progress_window.hpp"
#include "testing/update/update_test_server.hpp"
#include "update/update_worker.hpp"

#include <fmt/format.h>

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace quen::um::executables::updater;
using namespace std::chrono_literals;

namespace {

struct reply_case {
    std::string tag;
    std::uint64_t bytes;
    std::uint64_t files;
};

// The 100 MiB case first: the peak working set only grows, so what it shows
// after the small case and after the large ones tells whether memory follows
// the reply.
const std::vector<reply_case> cases = {
    {"100MiB-in-1600-files", 100ull << 20, 1600},
    {"1GiB-as-one-file", 1ull << 30, 1},
    {"1GiB-in-160-files", 1ull << 30, 160},
};

// Runs a shell command on the host and waits for it by its marker file.
double run_host(const std::string& command, const fs::path& marker)
{
    const auto start = std::chrono::steady_clock::now();
    test_support::start_unix_program("/bin/sh",
                                     {"-c", command + " && touch '" + test_support::unix_path(marker) + "'"});
    if (!test_support::wait_for_file(marker, 3600s)) {
        std::fprintf(stderr, "host command did not finish: %s\n", command.c_str());
        std::exit(2);
    }
    fs::remove(marker);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string quoted(const fs::path& path)
{
    return fmt::format("'{}'", test_support::unix_path(path));
}

double peak_working_set_mib()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return static_cast<double>(counters.PeakWorkingSetSize) / (1 << 20);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::atomic<int> paints{0};

void counted_paint(Gdiplus::Graphics& graphics, const Gdiplus::Rect& bounds, void* user_data)
{
    ++paints;
    paint_progress_window(graphics, bounds, user_data);
}

// The interactive road: the progress window on this thread, the update
// worker beside it. Times from the worker's start to the loop's end.
double updater_road(const server_settings& settings, bool& installed, int& painted)
{
    const fs::path installation = *get_target_installation_path();
    fs::remove_all(installation);
    fs::create_directories(installation);
    const std::string session_id(64, '0');
    progress_window_state state;
    state.settings = settings;
    window progress(progress_window_config(&state, counted_paint));
    open_window(progress, GetModuleHandleW(nullptr));
    paints = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        update_worker_thread(
            std::make_unique<update_worker_context>(update_worker_context{settings, session_id, &state, &progress}));
    });
    const std::int32_t result = run_message_loop(progress);
    const double elapsed = seconds_since(start);
    worker.join();
    painted = paints.load();
    close_window(progress);
    installed = result == 0;
    fs::remove_all(installation);
    return elapsed;
}

double plain_road(const std::string& url, const fs::path& folder, long receive_buffer, std::size_t write_block,
                  plain_download_result& result)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto start = std::chrono::steady_clock::now();
    result = plain_tar_download(url, folder, receive_buffer, write_block);
    const double elapsed = seconds_since(start);
    fs::remove_all(folder);
    return elapsed;
}

double host_road(const std::string& url, const fs::path& work)
{
    const fs::path unpacked = work / "unpacked";
    fs::remove_all(unpacked);
    fs::create_directories(unpacked);
    const double elapsed = run_host("curl -s -X POST --data x '" + url + "' | tar -xf - -C " + quoted(unpacked),
                                    work / "host-done");
    fs::remove_all(unpacked);
    return elapsed;
}

// 1 GiB of random bytes on the host, cut three ways into archives.
void make_replies(const fs::path& work, const test_support::update_test_server& server)
{
    const std::string w = quoted(work);
    run_host("cd " + w + " && mkdir -p one many small && head -c 1073741824 /dev/urandom > one/data.bin"
             " && split -b 6710887 -a 3 one/data.bin many/part-"
             " && head -c 104857600 one/data.bin | split -b 65536 -a 4 - small/part-"
             " && tar -cf 1GiB-as-one-file.tar -C one . && tar -cf 1GiB-in-160-files.tar -C many ."
             " && tar -cf 100MiB-in-1600-files.tar -C small . && rm -rf one many small",
             work / "made");
    for (const reply_case& c : cases) {
        server.set_scenario(c.tag, {{"body_file", test_support::unix_path(work / (c.tag + ".tar"))}});
    }
}

int runs_wanted()
{
    const char* text = std::getenv("TARVENDO_BENCHMARK_RUNS");
    const int runs = text != nullptr ? std::atoi(text) : 3;
    return runs > 0 ? runs : 3;
}

std::string url_of(const test_support::update_test_server& server, const std::string& tag)
{
    return server.base_url(tag) + "/v2/update";
}

// The plain program with libcurl's default buffer and a few larger ones,
// and with its writes as libcurl hands them over against gathered ones.
void sweep_plain(const test_support::update_test_server& server, const fs::path& work, int runs)
{
    const std::vector<long> buffers = {0, 128 << 10, 256 << 10, 512 << 10, 1 << 20};
    for (const char* tag : {"100MiB-in-1600-files", "1GiB-as-one-file"}) {
        std::map<long, std::vector<double>> times;
        for (int run = 0; run < runs; ++run) {
            for (const long buffer : buffers) {
                plain_download_result result;
                times[buffer].push_back(plain_road(url_of(server, tag), work / "plain", buffer, 0, result));
                if (!result.ok) {
                    std::printf("  plain program failed on %s\n", tag);
                }
            }
        }
        for (const long buffer : buffers) {
            std::printf("receive buffer %4ld KiB, %s: plain program %.2f s (median of %d)\n",
                        buffer == 0 ? 16 : buffer >> 10, tag, median(times[buffer]), runs);
        }
    }
    for (const char* tag : {"100MiB-in-1600-files", "1GiB-as-one-file"}) {
        const std::vector<std::size_t> blocks = {0, 1 << 20, 4 << 20};
        std::map<std::size_t, std::vector<double>> times;
        std::map<std::size_t, std::uint64_t> calls;
        for (int run = 0; run < runs; ++run) {
            for (const std::size_t write_block : blocks) {
                plain_download_result result;
                times[write_block].push_back(
                    plain_road(url_of(server, tag), work / "plain", update_receive_buffer_bytes, write_block, result));
                calls[write_block] = result.write_calls;
            }
        }
        for (const std::size_t write_block : blocks) {
            std::printf("writes %s, %s: plain program %.2f s, %llu WriteFile calls (median of %d)\n",
                        write_block == 0 ? "as received" : (std::to_string(write_block >> 20) + " MiB").c_str(), tag,
                        median(times[write_block]), static_cast<unsigned long long>(calls[write_block]), runs);
        }
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    start_gdiplus();
    const test_support::temp_folder work;
    const test_support::update_test_server server;
    const int runs = runs_wanted();
    const bool sweep = argc < 2 || std::wstring(argv[1]) != L"--no-sweep";
    std::printf("peak working set before any reply: %.1f MiB\n", peak_working_set_mib());
    make_replies(work.path(), server);
    if (sweep) {
        sweep_plain(server, work.path(), runs);
    }

    std::map<std::string, std::vector<double>> ours, plain, host;
    std::map<std::string, double> peak;
    for (int run = 1; run <= runs; ++run) {
        for (const reply_case& c : cases) {
            bool installed = false;
            int painted = 0;
            const double t_ours = updater_road(server_settings{server.base_url(c.tag), {}, false}, installed, painted);
            peak[c.tag] = peak_working_set_mib();
            plain_download_result result;
            const double t_plain =
                plain_road(url_of(server, c.tag), work.path() / "plain", update_receive_buffer_bytes, 0, result);
            const double t_host = host_road(url_of(server, c.tag), work.path());
            ours[c.tag].push_back(t_ours);
            plain[c.tag].push_back(t_plain);
            host[c.tag].push_back(t_host);
            std::printf("run %d, %s: updater %.2f s (%s, %d paints), plain %.2f s (%llu files%s), curl | tar %.2f s; "
                        "peak working set %.1f MiB\n",
                        run, c.tag.c_str(), t_ours, installed ? "installed" : "NOT INSTALLED", painted, t_plain,
                        static_cast<unsigned long long>(result.files), result.ok ? "" : ", FAILED", t_host,
                        peak[c.tag]);
            std::fflush(stdout);
        }
    }
    std::printf("medians of %d interleaved runs (plain program and updater with a %ld KiB receive buffer):\n", runs,
                update_receive_buffer_bytes >> 10);
    for (const reply_case& c : cases) {
        const double o = median(ours[c.tag]), p = median(plain[c.tag]), h = median(host[c.tag]);
        std::printf("%-22s updater %6.2f s (%4.0f MiB/s)  plain %6.2f s  curl | tar %6.2f s  "
                    "updater/plain %.2f  updater/curl|tar %.2f  peak working set %.1f MiB\n",
                    c.tag.c_str(), o, static_cast<double>(c.bytes >> 20) / o, p, h, o / p, o / h, peak[c.tag]);
    }
    return 0;
}
