// Applies replies of 100 MiB and 1 GiB, in files of mixed sizes, from the
// tests' update server on loopback with download_updates, against the same
// bytes fetched by the host's curl into GNU tar. Prints the times, their
// ratio and the updater's peak working set after each reply, which shows
// whether memory grows with the reply. Not a test: scripts/benchmark.sh runs it.
#include "app/installation_paths.hpp"
#include "testing/temp_folder.hpp"
#include "testing/unix_program.hpp"
#include "update/download_updates.hpp"
#include "update/update_test_server.hpp"

#include <windows.h>

#include <psapi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

namespace fs = std::filesystem;
using namespace quen::um::executables::updater;
using namespace std::chrono_literals;

namespace {

// Sizes spread on a log scale from 1 KiB to 64 MiB, as in the checksum benchmark.
void write_mixed_files(const fs::path& folder, std::uint64_t total)
{
    fs::create_directories(folder);
    std::mt19937_64 engine(20240601);
    std::uniform_real_distribution<double> exponent(10.0, 26.0);
    std::vector<char> block(1 << 20);
    for (auto& c : block) {
        c = static_cast<char>(engine());
    }
    std::uint64_t sum = 0;
    for (int index = 0; sum < total; ++index) {
        const auto size = std::min(static_cast<std::uint64_t>(std::exp2(exponent(engine))), total - sum);
        std::ofstream out(folder / ("f" + std::to_string(index) + ".bin"), std::ios::binary);
        for (std::uint64_t left = size; left > 0;) {
            const auto n = std::min<std::uint64_t>(left, block.size());
            block[0] = static_cast<char>(index); // files differ
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        sum += size;
    }
}

// Runs a shell command on the host and waits for it by its marker file.
double run_host(const std::string& command, const fs::path& marker)
{
    const auto start = std::chrono::steady_clock::now();
    test_support::start_unix_program("/bin/sh", {"-c", command + " && touch '" + test_support::unix_path(marker) + "'"});
    if (!test_support::wait_for_file(marker, 3600s)) {
        std::fprintf(stderr, "host command did not finish: %s\n", command.c_str());
        std::exit(2);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peak_working_set_mib()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return static_cast<double>(counters.PeakWorkingSetSize) / (1 << 20);
}

} // namespace

int wmain()
{
    const test_support::temp_folder work;
    const test_support::update_test_server server;
    const fs::path installation = *get_target_installation_path();
    std::printf("peak working set before any reply: %.1f MiB\n", peak_working_set_mib());
    for (const std::uint64_t size : {100ull << 20, 1ull << 30}) {
        const std::string tag = std::to_string(size >> 20) + "MiB";
        const fs::path source = work.path() / ("source-" + tag);
        const fs::path reply = work.path() / ("reply-" + tag + ".tar");
        write_mixed_files(source, size);
        run_host("tar -cf '" + test_support::unix_path(reply) + "' -C '" + test_support::unix_path(source) + "' .",
                 work.path() / ("tar-" + tag));
        fs::remove_all(source);
        server.set_scenario(tag, {{"body_file", test_support::unix_path(reply)}});

        fs::remove_all(installation);
        fs::create_directories(installation);
        const auto start = std::chrono::steady_clock::now();
        const bool updated =
            download_updates(server_settings{server.base_url(tag), {}, false}, std::string(64, '0'), 0,
                             [](std::int32_t, std::uint64_t, std::uint64_t) {});
        const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double peak = peak_working_set_mib();

        const fs::path unpacked = work.path() / ("unpacked-" + tag);
        fs::create_directories(unpacked);
        const double host = run_host("curl -s -X POST --data x '" + server.base_url(tag) + "/v2/update' | tar -xf - -C '" +
                                         test_support::unix_path(unpacked) + "'",
                                     work.path() / ("curl-" + tag));
        std::printf("%s reply (%s): download_updates %.2f s (%.0f MiB/s), curl | tar %.2f s (%.0f MiB/s), "
                    "ratio %.2f; peak working set %.1f MiB\n",
                    tag.c_str(), updated ? "installed" : "NOT INSTALLED", ours, static_cast<double>(size >> 20) / ours,
                    host, static_cast<double>(size >> 20) / host, ours / host, peak);
        fs::remove_all(unpacked);
        fs::remove_all(installation);
        fs::remove(reply);
    }
    return 0;
}
