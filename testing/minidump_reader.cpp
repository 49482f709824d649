/*
 * Finds the first exception stream in minidump bytes. It checks the "MDMP" signature, walks the
 * stream directory, and reads the exception stream that the first matching entry points to.
 */
#include "testing/minidump_reader.hpp"

#include <windows.h>

#include <dbghelp.h>

#include <cstring>

namespace quen::um::executables::updater::test_support {

std::optional<dumped_exception> read_dumped_exception(const std::string& dump)
{
    // The check tests at <= size before it subtracts, so an offset from the file cannot wrap the
    // sum; any short read gives none.
    const auto read = [&dump](std::size_t at, auto& value) {
        if (at > dump.size() || dump.size() - at < sizeof(value)) {
            return false;
        }
        std::memcpy(&value, dump.data() + at, sizeof(value));
        return true;
    };
    MINIDUMP_HEADER header{};
    if (!read(0, header) || header.Signature != 0x504d444d /* "MDMP" */) {
        return std::nullopt;
    }
    for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
        MINIDUMP_DIRECTORY entry{};
        // Directory entry i lies at StreamDirectoryRva + i * sizeof(entry).
        if (!read(header.StreamDirectoryRva + i * sizeof(entry), entry)) {
            return std::nullopt;
        }
        if (entry.StreamType != ExceptionStream) {
            continue;
        }
        MINIDUMP_EXCEPTION_STREAM stream{};
        if (!read(entry.Location.Rva, stream)) {
            return std::nullopt;
        }
        return dumped_exception{stream.ThreadId, stream.ExceptionRecord.ExceptionCode};
    }
    return std::nullopt;
}

} // namespace quen::um::executables::updater::test_support
