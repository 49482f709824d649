/*
 * Counts the system calls of one benchmark child by running it under strace on the Unix host
 * through /bin/sh. When a wineserver process id is known, a second strace is attached to that
 * server. from_environment builds a counter only when the Wine program is named and strace is
 * reachable through Wine's Z: drive. count clears old files, starts the shell script and polls for
 * a marker file that the script touches last. It then sums the per-call counts from the strace
 * summaries and takes "ok" from the child's own result file.
 */
#include "benchmarks/update_benchmark_counts.hpp"

#include "platform/text_encoding.hpp"
#include "testing/child_process.hpp"
#include "testing/unix_program.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* strace_program = "/usr/bin/strace";

// POSIX single quoting: each quote becomes '\'' so that, for example, it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The summary table of `strace -c`: "% time, seconds, usecs/call, calls,
// [errors,] syscall" per line.
benchmark_figures read_summary(const fs::path& file, const std::string& prefix)
{
    benchmark_figures calls;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) {
            fields.push_back(word);
        }
        // Keeps only rows whose first field is a number. This skips the "% time" header and the
        // dashed rules but keeps the "total" row.
        if (fields.size() < 5 || fields[0].find_first_not_of("0123456789.") != std::string::npos) {
            continue;
        }
        // The calls column is the fourth field whether or not an errors column is present. For
        // example, "45.00 0.000450 15 30 newfstatat" adds 30 to newfstatat.
        calls[prefix + fields.back()] += std::atof(fields[3].c_str());
    }
    return calls;
}

} // namespace

std::optional<syscall_counter> syscall_counter::from_environment()
{
    const char* wine = std::getenv("TARVENDO_WINE");
    // Under Wine, the Z: drive shows the host's root, so this path checks for /usr/bin/strace.
    if (wine == nullptr || *wine == '\0' || !fs::exists(fs::path(L"Z:\\usr\\bin\\strace"))) {
        return std::nullopt;
    }
    syscall_counter counter;
    counter.wine_ = wine;
    // Left empty when the variable is unset, which turns off counts_server().
    if (const char* server = std::getenv("TARVENDO_WINESERVER_PID")) {
        counter.server_pid_ = server;
    }
    return counter;
}

benchmark_figures syscall_counter::count(const std::wstring& contender, const std::string& base_url,
                                         const fs::path& folder, const fs::path& work) const
{
    const fs::path client = work / "client-calls.txt";
    const fs::path server = work / "server-calls.txt";
    const fs::path result = work / "counted-result.txt";
    const fs::path marker = work / "counted";
    // An old marker would end the wait at once, and old summaries would be read as new ones.
    for (const auto& stale : {client, server, result, marker}) {
        fs::remove(stale);
    }
    // strace -f follows Wine's child processes. The traced program is this executable with
    // --apply, so it runs run_benchmark_child. strace's own output file and the Wine paths use
    // Unix form, while folder and result are passed in the form the Windows child reads.
    const std::string child =
        fmt::format("{} -f -c -o {} {} {} --apply {} {} {} {} >/dev/null 2>&1", strace_program,
                    quoted(test_support::unix_path(client)), quoted(wine_),
                    quoted(test_support::unix_path(test_support::this_executable_path())), quoted(to_utf8(contender)),
                    quoted(base_url), quoted(folder.string()), quoted(result.string()));
    std::string script;
    if (counts_server()) {
        // Attached a moment before the child starts and detached after it
        // ended; the parent meanwhile only looks for the marker twice a second.
        script = fmt::format("{} -c -o {} -p {} 2>/dev/null & tracer=$!; sleep 1; {}; kill -INT $tracer; wait $tracer; ",
                             strace_program, quoted(test_support::unix_path(server)), server_pid_, child);
    } else {
        script = child + "; ";
    }
    // Touched only after the child and any server tracer have ended, so both summaries are written
    // by the time the marker exists.
    script += "touch " + quoted(test_support::unix_path(marker));
    test_support::start_unix_program("/bin/sh", {"-c", script});
    // After an hour the whole process exits with code 2.
    const auto deadline = std::chrono::steady_clock::now() + 3600s;
    while (!fs::exists(marker)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the counted run did not finish\n");
            std::exit(2);
        }
        Sleep(500);
    }
    benchmark_figures figures = read_summary(client, "");
    if (counts_server()) {
        const benchmark_figures replies = read_summary(server, "");
        double count = 0;
        // For example, 1200 write calls and 300 writev calls give 1500 server replies.
        for (const char* name : {"write", "writev"}) {
            if (const auto found = replies.find(name); found != replies.end()) {
                count += found->second;
            }
        }
        figures["server_replies"] = count;
    }
    // A missing result file gives an empty map, and operator[] then yields 0.
    figures["ok"] = read_benchmark_figures(result)["ok"];
    return figures;
}

} // namespace quen::um::executables::updater
