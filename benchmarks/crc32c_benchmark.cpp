// Throughput of the CRC-32C methods over the same cached files, against the
// time of only reading them. Not a test: benchmarks/benchmark.sh runs it.
//
//     crc32c_benchmark [folder]   (default: a folder in the temporary folder)
#include "update/crc32c.hpp"
#include "update/crc32c_file.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quen::um::executables::updater;

namespace {

// 1 GiB of files in all; mixed_sizes clips the last size so the sum is exactly this, which the
// reading check in wmain relies on.
constexpr std::uint64_t total_size = 1ull << 30;
// 104857600 bytes, printed as 100 MiB in the files heading.
constexpr std::size_t block_size = 104857600; // the update's checksum buffer
constexpr int repetitions = 3;

// Sizes spread evenly on a log scale from 1 KiB to 64 MiB, so that both many
// small files and a few large ones carry weight.
std::vector<std::uint64_t> mixed_sizes()
{
    // A fixed seed gives the same sizes on every run, so make_files can reuse files already on
    // disk.
    std::mt19937_64 engine(20240601);
    std::uniform_real_distribution<double> exponent(10.0, 26.0);
    std::vector<std::uint64_t> sizes;
    std::uint64_t sum = 0;
    while (sum < total_size) {
        // exp2 of an exponent between 10 and 26 gives 1 KiB to 64 MiB; the last draw is cut to
        // what is left, so 3 MiB left and 40 MiB drawn gives 3 MiB.
        auto size = static_cast<std::uint64_t>(std::exp2(exponent(engine)));
        size = std::min(size, total_size - sum);
        sizes.push_back(size);
        sum += size;
    }
    return sizes;
}

std::vector<fs::path> make_files(const fs::path& folder)
{
    fs::create_directories(folder);
    std::vector<fs::path> files;
    std::mt19937_64 engine(7);
    // 2^17 words of 8 bytes: 1 MiB of random bytes per fill.
    std::vector<std::uint64_t> chunk(1 << 17);
    const auto sizes = mixed_sizes();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const fs::path path = folder / ("file" + std::to_string(i) + ".bin");
        files.push_back(path);
        // A file of the right size is kept, so only the first run pays for writing 1 GiB; its
        // bytes need not match a fresh run, since every method reads the same files.
        if (fs::exists(path) && fs::file_size(path) == sizes[i]) {
            continue;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (std::uint64_t left = sizes[i]; left > 0;) {
            for (auto& word : chunk) {
                word = engine();
            }
            // The last fill of a file writes only the bytes still left.
            const auto bytes = std::min<std::uint64_t>(left, chunk.size() * sizeof(std::uint64_t));
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(bytes));
            left -= bytes;
        }
    }
    return files;
}

// The reads of crc32c_file without the checksum.
std::uint64_t read_only(const fs::path& path, std::vector<char>& buffer)
{
    std::uint64_t total = 0;
    // Adds the size of every block read, so the check of reading is the byte count of all files.
    read_file_blocks(path, buffer, [&total](const char*, std::size_t size) { total += size; });
    return total;
}

struct result {
    double seconds;
    std::uint64_t check; // sum of all values, to compare the methods
};

result best_of(const std::vector<fs::path>& files, const std::function<std::uint64_t(const fs::path&)>& run)
{
    // 1e9 seconds is beaten by any real run; the check kept is that of the fastest run.
    result best{1e9, 0};
    for (int r = 0; r < repetitions; ++r) {
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t check = 0;
        for (const auto& file : files) {
            check += run(file);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best.seconds) {
            best = {took.count(), check};
        }
    }
    return best;
}

// 256 MiB through one buffer small enough to stay in the processor's cache,
// so that only the computation is timed.
constexpr std::size_t cached_size = 256 << 10;
constexpr std::size_t cached_rounds = 1024;

double in_memory_seconds(crc32c_method method, const std::vector<char>& data, std::uint32_t& value)
{
    double best = 1e9;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = std::chrono::steady_clock::now();
        // value restarts at zero each repetition and chains through all rounds, so the three
        // methods compute the same 1024 chained updates and their final values can be compared.
        value = 0;
        for (std::size_t round = 0; round < cached_rounds; ++round) {
            value = crc32c_update(value, data.data(), data.size(), method);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void print_line(const char* name, double seconds, std::uint64_t bytes)
{
    // Bytes divided by seconds and by 2^30 gives GiB per second.
    std::printf("%-36s %8.3f s %9.2f GiB/s\n", name, seconds, static_cast<double>(bytes) / seconds / (1 << 30));
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "tarvendo-crc32c-benchmark";
    // Exit code 2 when the hardware methods cannot run here.
    if (!processor_has_crc32_instruction()) {
        std::printf("this processor has no CRC32 instruction; only the table method can be measured\n");
        return 2;
    }
    const auto files = make_files(folder);
    std::printf("%zu files, %.0f MiB in all, in %ls\n", files.size(), static_cast<double>(total_size) / (1 << 20),
                folder.c_str());

    std::vector<char> buffer;
    buffer.reserve(block_size);
    // An untimed pass, so that the first timed method does not alone pay for reading from disk.
    best_of(files, [&](const fs::path& f) { return read_only(f, buffer); }); // into the cache

    const auto reading = best_of(files, [&](const fs::path& f) { return read_only(f, buffer); });
    const auto table =
        best_of(files, [&](const fs::path& f) { return crc32c_file_with(f, buffer, crc32c_method::table); });
    const auto one_stream = best_of(
        files, [&](const fs::path& f) { return crc32c_file_with(f, buffer, crc32c_method::hardware_one_stream); });
    const auto fastest = best_of(files, [&](const fs::path& f) { return crc32c_file(f, buffer); });
    // Reading must have seen exactly total_size bytes, and the three checksum methods must give
    // the same sum; otherwise the exit code is 1.
    if (reading.check != total_size || table.check != one_stream.check || table.check != fastest.check) {
        std::printf("the methods disagree: %llu %llu %llu\n", static_cast<unsigned long long>(table.check),
                    static_cast<unsigned long long>(one_stream.check), static_cast<unsigned long long>(fastest.check));
        return 1;
    }

    std::printf("\nfiles (best of %d runs, %d MiB blocks):\n", repetitions, static_cast<int>(block_size >> 20));
    print_line("reading only", reading.seconds, total_size);
    print_line("CRC-32C, table", table.seconds, total_size);
    print_line("CRC-32C, one CRC32 stream", one_stream.seconds, total_size);
    print_line("CRC-32C, three streams (crc32c_file)", fastest.seconds, total_size);

    // The same methods without the reading.
    std::vector<char> data(cached_size);
    std::mt19937 engine(3);
    for (auto& c : data) {
        c = static_cast<char>(engine());
    }
    std::uint32_t by_table = 0;
    std::uint32_t by_one = 0;
    std::uint32_t by_three = 0;
    const double memory_table = in_memory_seconds(crc32c_method::table, data, by_table);
    const double memory_one = in_memory_seconds(crc32c_method::hardware_one_stream, data, by_one);
    // hardware is the method reported as three streams below.
    const double memory_three = in_memory_seconds(crc32c_method::hardware, data, by_three);
    if (by_table != by_one || by_table != by_three) {
        std::printf("the methods disagree in the cache\n");
        return 1;
    }
    std::printf("\nin the cache (256 KiB hashed %zu times, best of %d runs):\n", cached_rounds, repetitions);
    print_line("CRC-32C, table", memory_table, data.size() * cached_rounds);
    print_line("CRC-32C, one CRC32 stream", memory_one, data.size() * cached_rounds);
    print_line("CRC-32C, three streams", memory_three, data.size() * cached_rounds);

    // Both ratios are one stream's time over the fastest's, so 2.00 means twice the throughput.
    std::printf("\nfastest / one stream, throughput: files %.2f, in the cache %.2f\n",
                one_stream.seconds / fastest.seconds, memory_one / memory_three);
    // A value near 1 means hashing the files takes about as long as merely reading them.
    std::printf("hashing time / reading time: %.2f\n", fastest.seconds / reading.seconds);
    return 0;
}
