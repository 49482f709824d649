// Applies update replies from the tests' update server on loopback four
// ways in the same run: download_updates behind the real progress window
// (the interactive contender: the worker thread, its progress reports and the
// window's repaints), the plain program of plain_tar_download.hpp without and
// with a flush of each file (Wine's own floor with the same libcurl, and the
// floor of a writer that keeps its promise of durability), and the host's
// curl piped into GNU tar. The shapes: 100 MiB in 1,600 files, 6,400 files of
// 16 KiB, 1 GiB as one file and 1 GiB in 160 files, each installed into an
// empty folder ("fresh") and then again over the files that the first
// installed ("replacing"), where the updater first hashes what is installed.
// Runs are interleaved and the medians printed with the ratios to the plain
// program with its flushes. The Windows contenders each run in a process of their
// own (update_benchmark_child.hpp), whose peak working set is then the whole
// process's. After the timed runs, one run per shape, contender and mode under
// strace counts per entry the directory reads, the status lookups, the opens
// and the wineserver's replies (update_benchmark_counts.hpp).
// Before all that, the plain program is timed with several libcurl receive
// buffers and write sizes, which is how the updater's were chosen
// (`--no-sweep` leaves it out).
// Not a test: benchmarks/benchmark.sh runs it. TARVENDO_BENCHMARK_RUNS (3);
// TARVENDO_BENCHMARK_CASES, a comma-separated list of shapes, runs only those;
// TARVENDO_BENCHMARK_COUNTS=0 leaves the counting out.
#include "app/installation_paths.hpp"
#include "benchmarks/plain_tar_download.hpp"
#include "benchmarks/update_benchmark_child.hpp"
#include "benchmarks/update_benchmark_counts.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_folder.hpp"
#include "testing/unix_program.hpp"
#include "testing/update/update_test_server.hpp"
#include "update/download_updates.hpp"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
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

const std::vector<reply_case> all_cases = {
    {"100MiB-in-1600-files", 100ull << 20, 1600},
    {"6400-files-of-16KiB", 100ull << 20, 6400},
    {"1GiB-as-one-file", 1ull << 30, 1},
    {"1GiB-in-160-files", 1ull << 30, 160},
};

const char* const modes[] = {"fresh", "replacing"};
const char* const contenders[] = {"updater", "plain", "plain + flush", "curl | tar"};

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

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void empty_folder(const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// One Windows contender in a child process of its own; its figures.
benchmark_figures run_child(const std::wstring& contender, const std::string& base_url, const fs::path& folder,
                            const fs::path& work)
{
    const fs::path result = work / "child-result.txt";
    fs::remove(result);
    const std::wstring image = test_support::this_executable_path();
    const std::wstring command_line =
        fmt::format(L"\"{}\" {} {} \"{}\" \"{}\" \"{}\"", image, benchmark_child_switch, contender,
                    std::wstring(base_url.begin(), base_url.end()), folder.wstring(), result.wstring());
    const test_support::child_process child = test_support::start_process(image, command_line);
    if (WaitForSingleObject(child.handle(), 3600 * 1000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the %ls contender did not end\n", contender.c_str());
        std::exit(2);
    }
    benchmark_figures figures = read_benchmark_figures(result);
    if (figures.empty()) {
        std::fprintf(stderr, "the %ls contender gave no figures\n", contender.c_str());
        figures["ok"] = 0;
    }
    return figures;
}

double plain_contender(const std::string& url, const fs::path& folder, long receive_buffer, std::size_t write_block,
                       plain_download_result& result)
{
    empty_folder(folder);
    const auto start = std::chrono::steady_clock::now();
    result = plain_tar_download(url, folder, receive_buffer, write_block);
    const double elapsed = seconds_since(start);
    fs::remove_all(folder);
    return elapsed;
}

double host_contender(const std::string& url, const fs::path& unpacked, const fs::path& work)
{
    return run_host("curl -s -X POST --data x '" + url + "' | tar -xf - -C " + quoted(unpacked), work / "host-done");
}

// 1 GiB of random bytes on the host, cut into the archives of the shapes,
// and an archive with no entry for the counts' baseline.
void make_replies(const fs::path& work, const test_support::update_test_server& server)
{
    const std::string w = quoted(work);
    run_host("cd " + w + " && mkdir -p one many small tiny && head -c 1073741824 /dev/urandom > one/data.bin"
             " && split -b 6710887 -a 3 one/data.bin many/part-"
             " && head -c 104857600 one/data.bin | split -b 65536 -a 4 - small/part-"
             " && head -c 104857600 one/data.bin | split -b 16384 -a 4 - tiny/part-"
             " && tar -cf 1GiB-as-one-file.tar -C one . && tar -cf 1GiB-in-160-files.tar -C many ."
             " && tar -cf 100MiB-in-1600-files.tar -C small . && tar -cf 6400-files-of-16KiB.tar -C tiny ."
             " && head -c 1024 /dev/zero > nothing.tar && rm -rf one many small tiny",
             work / "made");
    for (const reply_case& c : all_cases) {
        server.set_scenario(c.tag, {{"body_file", test_support::unix_path(work / (c.tag + ".tar"))}});
    }
    server.set_scenario("nothing", {{"body_file", test_support::unix_path(work / "nothing.tar")}});
}

int runs_wanted()
{
    const char* text = std::getenv("TARVENDO_BENCHMARK_RUNS");
    const int runs = text != nullptr ? std::atoi(text) : 3;
    return runs > 0 ? runs : 3;
}

std::vector<reply_case> cases_wanted()
{
    const char* text = std::getenv("TARVENDO_BENCHMARK_CASES");
    if (text == nullptr || *text == '\0') {
        return all_cases;
    }
    const std::string wanted = std::string(",") + text + ",";
    std::vector<reply_case> chosen;
    for (const reply_case& c : all_cases) {
        if (wanted.find("," + c.tag + ",") != std::string::npos) {
            chosen.push_back(c);
        }
    }
    return chosen;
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
                times[buffer].push_back(plain_contender(url_of(server, tag), work / "plain", buffer, 0, result));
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
                times[write_block].push_back(plain_contender(url_of(server, tag), work / "plain",
                                                             update_receive_buffer_bytes, write_block, result));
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

// Figures by shape, mode, contender and name, one value per run.
using figure_runs = std::map<std::string, std::vector<double>>;
using all_figures = std::map<std::string, std::map<std::string, std::map<std::string, figure_runs>>>;

void keep(figure_runs& runs, const benchmark_figures& figures)
{
    for (const auto& [name, value] : figures) {
        runs[name].push_back(value);
    }
}

// One run of a shape: every contender fresh, then replacing over what it installed.
void run_case(const reply_case& c, const test_support::update_test_server& server, const fs::path& work, int run,
              all_figures& figures)
{
    const fs::path installation = *get_target_installation_path();
    const fs::path plain_folder = work / "plain";
    const fs::path unpacked = work / "unpacked";
    const std::string base_url = server.base_url(c.tag);
    auto& shape = figures[c.tag];
    empty_folder(installation);
    for (const char* mode : modes) {
        keep(shape[mode]["updater"], run_child(L"updater", base_url, {}, work));
    }
    fs::remove_all(installation);
    for (const auto& [contender, child_contender] :
         {std::pair{"plain", L"plain"}, std::pair{"plain + flush", L"plain-flush"}}) {
        empty_folder(plain_folder);
        for (const char* mode : modes) {
            keep(shape[mode][contender], run_child(child_contender, base_url, plain_folder, work));
        }
        fs::remove_all(plain_folder);
    }
    empty_folder(unpacked);
    for (const char* mode : modes) {
        keep(shape[mode]["curl | tar"], {{"total", host_contender(url_of(server, c.tag), unpacked, work)}, {"ok", 1}});
    }
    fs::remove_all(unpacked);
    for (const char* mode : modes) {
        auto& by_contender = shape[mode];
        const auto last = [&](const char* contender, const char* name) {
            const auto& values = by_contender[contender][name];
            return values.empty() ? 0.0 : values.back();
        };
        std::printf("run %d, %s, %s: updater %.2f s (checksums %.2f, apply %.2f, commit %.2f; %s, %.0f paints, "
                    "peak %.1f MiB), plain %.2f s, plain + flush %.2f s, curl | tar %.2f s%s\n",
                    run, c.tag.c_str(), mode, last("updater", "total"), last("updater", "checksums"),
                    last("updater", "apply"), last("updater", "commit"),
                    last("updater", "ok") == 1 ? "installed" : "NOT INSTALLED", last("updater", "paints"),
                    last("updater", "peak_mib"), last("plain", "total"), last("plain + flush", "total"),
                    last("curl | tar", "total"),
                    last("plain", "ok") == 1 && last("plain + flush", "ok") == 1 ? "" : " (a plain contender FAILED)");
        std::fflush(stdout);
    }
}

void print_medians(const std::vector<reply_case>& cases, all_figures& figures, int runs)
{
    std::printf("\nmedians of %d interleaved runs (receive buffer %ld KiB); updater = start to the end of the commit, "
                "apply = request to the end of the commit; peak = the updater process's peak working set\n",
                runs, update_receive_buffer_bytes >> 10);
    std::printf("%-22s %-9s %8s %9s %7s %7s %8s %8s %8s %7s %9s %9s %7s\n", "shape", "mode", "updater", "checksums",
                "apply", "commit", "plain", "+flush", "curl|tar", "peak", "upd/flush", "upd/plain", "MiB/s");
    for (const reply_case& c : cases) {
        for (const char* mode : modes) {
            auto& by_contender = figures[c.tag][mode];
            const auto m = [&](const char* contender, const char* name) {
                return median(by_contender[contender][name]);
            };
            const double total = m("updater", "total");
            const double peak = by_contender["updater"]["peak_mib"].empty()
                                    ? 0
                                    : *std::max_element(by_contender["updater"]["peak_mib"].begin(),
                                                        by_contender["updater"]["peak_mib"].end());
            std::printf("%-22s %-9s %7.2fs %8.2fs %6.2fs %6.2fs %7.2fs %7.2fs %7.2fs %6.0fM %9.2f %9.2f %7.0f\n",
                        c.tag.c_str(), mode, total, m("updater", "checksums"), m("updater", "apply"),
                        m("updater", "commit"), m("plain", "total"), m("plain + flush", "total"),
                        m("curl | tar", "total"), peak, total / m("plain + flush", "total"), total / m("plain", "total"),
                        static_cast<double>(c.bytes >> 20) / total);
        }
    }
}

// Per entry, beyond what the same contender costs with a reply of no entry into
// an empty folder.
void print_counts(const std::vector<reply_case>& cases, const test_support::update_test_server& server,
                  const fs::path& work)
{
    const std::optional<syscall_counter> counter = syscall_counter::from_environment();
    if (!counter) {
        std::printf("\nno counts: the host has no strace, or TARVENDO_WINE is not set\n");
        return;
    }
    const fs::path installation = *get_target_installation_path();
    const fs::path plain_folder = work / "plain";
    const std::vector<std::pair<const char*, std::wstring>> counted = {{"updater", L"updater"},
                                                                       {"plain + flush", L"plain-flush"}};
    std::map<std::string, benchmark_figures> baseline;
    empty_folder(installation);
    empty_folder(plain_folder);
    for (const auto& [contender, child_contender] : counted) {
        baseline[contender] = counter->count(child_contender, server.base_url("nothing"), plain_folder, work);
    }
    const char* const names[] = {"getdents64", "newfstatat", "openat", "server_replies", "total"};
    std::printf("\nper entry, counted once under strace (a run with no entry subtracted):\n%-22s %-9s %-14s", "shape",
                "mode", "contender");
    for (const char* name : names) {
        std::printf(" %14s", name);
    }
    std::printf("\n");
    for (const reply_case& c : cases) {
        std::map<std::string, std::map<std::string, benchmark_figures>> results;
        for (const auto& [contender, child_contender] : counted) {
            const fs::path& folder = child_contender == L"updater" ? installation : plain_folder;
            empty_folder(folder);
            for (const char* mode : modes) {
                results[mode][contender] = counter->count(child_contender, server.base_url(c.tag), plain_folder, work);
            }
            fs::remove_all(folder);
        }
        for (const char* mode : modes) {
            for (const auto& [contender, child_contender] : counted) {
                benchmark_figures& figures = results[mode][contender];
                std::printf("%-22s %-9s %-14s", c.tag.c_str(), mode, contender);
                for (const char* name : names) {
                    const double per_entry = (figures[name] - baseline[contender][name]) / static_cast<double>(c.files);
                    std::printf(" %14.1f", per_entry);
                }
                std::printf("%s\n", figures["ok"] == 1 ? "" : "  (FAILED)");
            }
        }
        std::fflush(stdout);
    }
    if (!counter->counts_server()) {
        std::printf("(no server replies: TARVENDO_WINESERVER_PID is not set)\n");
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc > 1 && std::wstring(argv[1]) == benchmark_child_switch) {
        return run_benchmark_child(argc, argv);
    }
    const test_support::temp_folder work;
    const test_support::update_test_server server;
    const int runs = runs_wanted();
    const std::vector<reply_case> cases = cases_wanted();
    const bool sweep = argc < 2 || std::wstring(argv[1]) != L"--no-sweep";
    const char* counts = std::getenv("TARVENDO_BENCHMARK_COUNTS");
    make_replies(work.path(), server);
    if (sweep) {
        sweep_plain(server, work.path(), runs);
    }
    all_figures figures;
    for (int run = 1; run <= runs; ++run) {
        for (const reply_case& c : cases) {
            run_case(c, server, work.path(), run, figures);
        }
    }
    print_medians(cases, figures, runs);
    if (counts == nullptr || std::string(counts) != "0") {
        print_counts(cases, server, work.path());
    }
    fs::remove_all(*get_target_installation_path());
    return 0;
}
