// The reply reader and the staged transaction without the network: an
// in-memory reply of many small entries and one of fewer large ones, run
// through the reader in the chunks that libcurl hands over, into the
// installation folder (in a benchmark session that is a throw-away prefix),
// then committed. It prints the time per entry and in all, the commit apart,
// and the cost of the single calls that an entry makes, so that the cost of
// each shows beside the total.
#include "app/installation_paths.hpp"
#include "platform/file_identity.hpp"
#include "platform/remove_tree.hpp"
#include "transaction/transaction.hpp"
#include "transaction/transaction_path.hpp"
#include "platform/unique_resource.hpp"
#include "update/update_response_stream.hpp"

#include <fmt/format.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Replies are fed to the reader in pieces of this size, as libcurl would hand them over; the last
// piece of a reply may be shorter.
constexpr std::size_t curl_chunk = 16 * 1024;
// An odd count, so the median is one measured run and not an average of two.
constexpr int runs = 5;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Sorts a copy and takes the middle element; with five runs that is index 2, the third smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes a minimal header: the name in the first 100 bytes (cut if longer), the size as 11 octal
// digits at offset 124 and type '0' (regular file) at 156, with every other byte zero. The data
// follows, then zeros up to the next block boundary.
void append_entry(std::string& reply, const std::string& name, std::size_t size)
{
    char header[tar_block_size] = {};
    std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    header[156] = '0';
    reply.append(header, sizeof(header));
    std::string data(size, '\0');
    // The bytes vary with the position and the name's length, so the data is not all zeros.
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 31 + name.size()) & 0xFF);
    }
    reply += data;
    // The outer modulo makes the padding zero when the size is already a whole number of blocks: a
    // size of 64 KiB gets no padding, while 6,656 KiB + 123 gets one block less 123 bytes.
    reply.append((tar_block_size - size % tar_block_size) % tar_block_size, '\0');
}

// Entries spread over a few sub-folders, as an installation is.
std::string make_reply(int entries, std::size_t size, int folders)
{
    std::string reply;
    // Each entry takes its data, one header block and less than one block of padding, and the
    // archive ends with two more blocks, so the string is not reallocated while it is built.
    reply.reserve(static_cast<std::size_t>(entries) * (size + 2 * tar_block_size) + 2 * tar_block_size);
    for (int i = 0; i < entries; ++i) {
        // The folder is `i % folders`, so entry 9 of 8 folders is "f1/file00009.bin". It must be
        // one of the folders that empty_folder creates.
        append_entry(reply, fmt::format("f{}/file{:05}.bin", i % folders, i), size);
    }
    // Two zero blocks end the archive; without them reached_end_of_archive would fail and
    // run_reply would throw.
    reply.append(2 * tar_block_size, '\0');
    return reply;
}

// Each run starts without the previous run's files, so every run installs fresh. The sub-folders
// f0 to f{folders-1} exist beforehand because the entry names point into them.
void empty_folder(const fs::path& folder, int folders)
{
    if (fs::exists(folder)) {
        remove_tree(folder);
    }
    for (int i = 0; i < folders; ++i) {
        fs::create_directories(folder / fmt::format("f{}", i));
    }
}

struct run_times {
    double reading = 0; // the reader, until the archive's end
    double commit = 0;
};

// The reading time also covers creating the transaction. The progress callback and the per-file
// callback do nothing, so only the reader and the staging are timed.
run_times run_reply(const std::string& reply, const fs::path& folder)
{
    run_times times;
    const auto start = clock_type::now();
    transaction update(folder);
    update_response_stream stream{0, [](std::int32_t, std::uint64_t, std::uint64_t) {},
                                  tar_header_state{{}, &update, [](const fs::path&, transaction&) {}, {}}};
    for (std::size_t offset = 0; offset < reply.size(); offset += curl_chunk) {
        const std::size_t size = std::min(curl_chunk, reply.size() - offset);
        // Each piece is passed together with the size of the whole reply.
        consume_response_chunk(&stream, std::span<const char>(reply.data() + offset, size),
                               static_cast<std::int64_t>(reply.size()));
    }
    // Stops the benchmark if the reader did not reach the two end blocks, for example after
    // rejecting a header, so that no partial run is timed.
    if (!reached_end_of_archive(stream.state)) {
        throw std::runtime_error("the reply did not reach its end");
    }
    times.reading = seconds_since(start);
    const auto commit_start = clock_type::now();
    // A failed commit is reported with the Windows error code.
    if (!update.commit()) {
        throw std::runtime_error(fmt::format("the commit failed: {}", GetLastError()));
    }
    times.commit = seconds_since(commit_start);
    return times;
}

struct reply_case {
    const char* name;
    int entries;
    std::size_t size;
    int folders;
};

void run_case(const reply_case& c, const fs::path& folder)
{
    // The reply is built once, outside the timed runs.
    const std::string reply = make_reply(c.entries, c.size, c.folders);
    std::vector<double> reading, commit, total;
    for (int i = 0; i < runs; ++i) {
        empty_folder(folder, c.folders);
        const run_times t = run_reply(reply, folder);
        reading.push_back(t.reading);
        commit.push_back(t.commit);
        total.push_back(t.reading + t.commit);
    }
    // Each column is a median of its own, so the total is not always the sum of the reading and
    // commit medians.
    const double all = median(total);
    std::printf("%-22s %5d entries  total %7.3f s  reading %7.3f s  commit %7.3f s  %7.3f ms/entry\n", c.name,
                c.entries, all, median(reading), median(commit), 1000.0 * all / c.entries);
    std::fflush(stdout);
}

// The cost of one call, repeated, in microseconds.
void time_call(const char* name, int count, const std::function<void(int)>& call)
{
    const auto start = clock_type::now();
    for (int i = 0; i < count; ++i) {
        call(i);
    }
    // The mean also includes the cost of calling through std::function.
    std::printf("  %-44s %8.1f us\n", name, 1e6 * seconds_since(start) / count);
}

void time_single_calls(const fs::path& folder)
{
    empty_folder(folder, 1);
    const fs::path sub = folder / "f0";
    const fs::path file = sub / "file.bin";
    {
        // An empty file is created in its own scope, so its handle is closed before the calls that
        // name it are timed.
        const unique_hfile created(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    }
    constexpr int n = 400;
    std::printf("single calls, mean of %d:\n", n);
    time_call("installation folder (known-folder call)", n, [](int) { get_target_installation_path(); });
    time_call("transaction key of a file (opens its folder)", n, [&](int) { transaction_key_of(file); });
    // Opens the folder with FILE_FLAG_OPEN_REPARSE_POINT, unlike the open in the next measurement.
    time_call("open a folder, GetFileInformationByHandle, close", n, [&](int) {
        const unique_hfile h(CreateFileW(sub.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        GetFileInformationByHandle(h.get(), &info);
    });
    time_call("open a folder, its identity, close (the staged backend's proof)", n, [&](int) {
        const unique_hfile h(CreateFileW(sub.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        identity_of(h.get());
    });
    {
        // The folder stays open across these four measurements, so they time only the query and
        // not the open and close.
        const unique_hfile held_folder(CreateFileW(sub.c_str(), FILE_READ_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        const HANDLE held = held_folder.get();
        time_call("FileIdInfo of a folder held open (asks the mount manager)", n, [&](int) {
            FILE_ID_INFO id{};
            GetFileInformationByHandleEx(held, FileIdInfo, &id, sizeof(id));
        });
        time_call("FileBasicInfo of a folder held open", n, [&](int) {
            FILE_BASIC_INFO basic{};
            GetFileInformationByHandleEx(held, FileBasicInfo, &basic, sizeof(basic));
        });
        time_call("identity of a folder held open", n, [&](int) { identity_of(held); });
        time_call("final path of a folder held open", n, [&](int) {
            wchar_t buffer[MAX_PATH];
            GetFinalPathNameByHandleW(held, buffer, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        });
    }
    time_call("volume of a folder", n, [&](int) { volume_of(sub); });
    time_call("attributes of a file", n, [&](int) { GetFileAttributesW(file.c_str()); });
    time_call("Win32 keeps the name", n, [&](int) { win32_keeps_name(file); });
    // This creates w0.bin to w399.bin with CREATE_NEW, so the folder must not already hold them.
    // The flush measurements below open these same files by number, so this must run first.
    time_call("create, write 64 KiB, close", n, [&](int i) {
        const fs::path path = sub / fmt::format("w{}.bin", i);
        const unique_hfile h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        // The buffer is static, so it is allocated only once, on the first call, and that call is
        // timed with it.
        static std::vector<char> data(64 * 1024, 'x');
        DWORD written = 0;
        WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    });
    const auto open_and_flush = [&](int i) {
        const fs::path path = sub / fmt::format("w{}.bin", i);
        const unique_hfile h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        FlushFileBuffers(h.get());
    };
    // The same files are flushed twice: the first pass writes out the data just written, the
    // second finds nothing left to write, so the order of these two lines matters.
    time_call("open, flush (64 KiB written just now), close", n, open_and_flush);
    time_call("open, flush (already flushed), close", n, open_and_flush);
}

} // namespace
} // namespace quen::um::executables::updater

int wmain()
{
    using namespace quen::um::executables::updater;
    try {
        const auto installation = get_target_installation_path();
        // An empty result means no installation folder was found, and nothing is run.
        if (!installation) {
            throw std::runtime_error("no installation folder");
        }
        std::printf("reader and staged commit, medians of %d runs, %zu KiB chunks, into %ls\n", runs,
                    curl_chunk / 1024, installation->c_str());
        // The single calls run first; run_case empties the folder again before each of its runs.
        time_single_calls(*installation);
        run_case({"1,600 x 64 KiB", 1600, 64 * 1024, 8}, *installation);
        // The entries are 6.5 MiB plus 123 bytes, not a whole number of blocks, so every entry has
        // padding for the reader to skip.
        run_case({"160 x 6.5 MiB", 160, 6656 * 1024 + 123, 4}, *installation);
        // Removes everything the benchmark installed.
        remove_tree(*installation);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "staging_benchmark: %s\n", e.what());
        return 1;
    }
    return 0;
}
