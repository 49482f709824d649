/*
 * Downloads a tar archive with a libcurl POST and unpacks it while it arrives. Each received piece
 * passes through on_plain_write into plain_reader::consume, which splits the stream into 512-byte
 * headers, entry data and padding. start_entry opens a file for each regular entry, and take_data
 * writes that entry's bytes either directly or gathered into blocks of write_block bytes,
 * optionally flushing before close. The result counts files and write calls, and is ok only if the
 * transfer and every write succeeded.
 */
#include "benchmarks/plain_tar_download.hpp"

#include "platform/unique_resource.hpp"

#include <curl/curl.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quen::um::executables::updater {
namespace {

constexpr std::size_t block = 512;

std::uint64_t octal(const char* field, std::size_t length)
{
    std::uint64_t value = 0;
    // Stops at the first character that is not an octal digit, such as the space or NUL ending a
    // tar number: "0001750 " gives 1000.
    for (std::size_t i = 0; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
        value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    }
    return value;
}

std::string field_text(const char* field, std::size_t length)
{
    // strnlen stops at the field's end, since a full tar name field has no terminating NUL.
    return std::string(field, strnlen(field, length));
}

struct plain_reader {
    std::filesystem::path folder;
    // 0 writes every piece as it arrives; any other value gathers data into blocks of that size.
    std::size_t write_block = 0;
    bool flush = false;
    plain_download_result result;

    char header[block] = {};
    // Bytes of the current header received so far; a header may be split across callbacks.
    std::size_t header_fill = 0;
    std::uint64_t data_left = 0;
    // Bytes that round the entry's data up to a multiple of 512; they are skipped unread.
    std::uint64_t padding_left = 0;
    unique_hfile file;
    std::vector<char> gathered;
    bool failed = false;

    void write(const char* data, std::size_t size)
    {
        DWORD written = 0;
        // A failed or short write sets failed, which makes the write callback stop the transfer.
        if (file && (!WriteFile(file.get(), data, static_cast<DWORD>(size), &written, nullptr) || written != size)) {
            failed = true;
        }
        // Counted whether or not a file is open.
        ++result.write_calls;
    }

    void flush_gathered()
    {
        if (!gathered.empty()) {
            write(gathered.data(), gathered.size());
            gathered.clear();
        }
    }

    void take_data(const char* data, std::size_t size)
    {
        if (write_block == 0) {
            write(data, size);
        } else {
            // Example: write_block 65536 and 16384-byte pieces: each piece fills a quarter of
            // gathered, and the fourth triggers one WriteFile of all 65536 bytes.
            while (size > 0) {
                const std::size_t n = std::min(size, write_block - gathered.size());
                gathered.insert(gathered.end(), data, data + n);
                data += n;
                size -= n;
                if (gathered.size() == write_block) {
                    flush_gathered();
                }
            }
        }
        // consume lowers data_left before the call, so zero means this piece ends the entry; the
        // partial block is written, the file optionally flushed, then closed and counted.
        if (data_left == 0) {
            flush_gathered();
            if (flush && file && !FlushFileBuffers(file.get())) {
                failed = true;
            }
            file.reset();
            ++result.files;
        }
    }

    void start_entry()
    {
        // Per the ustar layout: size at offset 124, type at 156, magic at 257, and a name prefix
        // at 345 that is joined in front of the name.
        const std::uint64_t size = octal(header + 124, 12);
        const char type = header[156];
        std::string name = field_text(header, 100);
        if (std::memcmp(header + 257, "ustar", 5) == 0 && header[345] != 0) {
            name = field_text(header + 345, 155) + "/" + name;
        }
        // Leading ./ parts are dropped, so ./a/b lands at folder\a\b.
        while (name.rfind("./", 0) == 0) {
            name.erase(0, 2);
        }
        const std::filesystem::path target = folder / std::filesystem::u8path(name);
        data_left = size;
        // Padding to the next 512-byte boundary: size 1000 gives 24, size 1024 gives 0.
        padding_left = (block - size % block) % block;
        // Type 5 is a folder, type 0 or NUL a regular file; for any other type no file is opened,
        // so consume skips its data.
        if (type == '5') {
            std::filesystem::create_directories(target);
        } else if ((type == '0' || type == 0) && !name.empty()) {
            file.reset(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
            if (!file) {
                failed = true;
            }
            // An empty file receives no data, so it is closed and counted here.
            if (size == 0) {
                take_data(nullptr, 0);
            }
            return;
        }
    }

    void consume(const char* data, std::size_t size)
    {
        while (size > 0) {
            // Within an entry the order is data, then padding, then the next header.
            if (data_left > 0) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(data_left, size));
                data_left -= n;
                if (file) {
                    take_data(data, n);
                }
                data += n;
                size -= n;
            } else if (padding_left > 0) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(padding_left, size));
                padding_left -= n;
                data += n;
                size -= n;
            } else {
                const std::size_t n = std::min(size, block - header_fill);
                std::memcpy(header + header_fill, data, n);
                header_fill += n;
                data += n;
                size -= n;
                if (header_fill == block) {
                    header_fill = 0;
                    // A block whose first byte is zero, as in the zero blocks that end an archive,
                    // starts no entry.
                    if (header[0] != 0) {
                        start_entry();
                    }
                }
            }
        }
    }
};

// libcurl passes size 1 for received data, so count is the byte count; returning 0 makes
// curl_easy_perform end with a write error.
size_t on_plain_write(char* data, size_t, size_t count, void* context)
{
    auto& reader = *static_cast<plain_reader*>(context);
    reader.consume(data, count);
    return reader.failed ? 0 : count;
}

struct easy_deleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};

} // namespace

plain_download_result plain_tar_download(const std::string& url, const std::filesystem::path& folder,
                                         long receive_buffer, std::size_t write_block, bool flush)
{
    plain_reader reader;
    reader.folder = folder;
    reader.write_block = write_block;
    reader.flush = flush;
    // Reserved once, so gathering never needs to grow the vector.
    reader.gathered.reserve(write_block);
    const std::unique_ptr<CURL, easy_deleter> easy(curl_easy_init());
    const std::string body = "{}";
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    // POSTFIELDS makes the request a POST with body {}; libcurl does not copy it, so body must
    // live until curl_easy_perform returns.
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &on_plain_write);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &reader);
    if (receive_buffer > 0) {
        // CURLOPT_BUFFERSIZE caps how many bytes one callback receives; a value of 0 or less keeps
        // libcurl's default.
        curl_easy_setopt(easy.get(), CURLOPT_BUFFERSIZE, receive_buffer);
    }
    const CURLcode code = curl_easy_perform(easy.get());
    reader.result.ok = code == CURLE_OK && !reader.failed;
    return reader.result;
}

} // namespace quen::um::executables::updater
