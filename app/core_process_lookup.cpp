/*
 * Finds a running process by exact image name in a Toolhelp process snapshot, optionally passing
 * over one identifier. walk_snapshot lets the end of the list surface as the error raised from the
 * failed Process32NextW. find_core_process turns that single code into no value and rethrows any
 * other failure, including a failed snapshot or first entry.
 */
#include "app/core_process_lookup.hpp"

#include "platform/raise.hpp"
#include "platform/result_exception.hpp"
#include "platform/unique_resource.hpp"

#include <tlhelp32.h>

#include <cwchar>

namespace quen::um::executables::updater {
namespace {

constexpr HRESULT end_of_list = static_cast<HRESULT>(0x80070012u); // ERROR_NO_MORE_FILES

// Walks the snapshot; running off its end raises like any other failure and
// is told apart by the caller.
DWORD walk_snapshot(std::optional<DWORD> skip)
{
    const unique_hfile snapshot =
        check_last_error(0x764e28254e5c530d, unique_hfile{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)});
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    check_last_error(0x862c84761bb9ee4f, Process32FirstW(snapshot.get(), &entry));
    for (;;) {
        // wcscmp compares exactly, so a name that differs only in case or has an extra suffix is
        // passed over. A skip with no value passes over nothing.
        if (std::wcscmp(entry.szExeFile, core_image_name) == 0 && (!skip || entry.th32ProcessID != *skip)) {
            return entry.th32ProcessID;
        }
        check_last_error(0xeb7d990597f60ffb, Process32NextW(snapshot.get(), &entry));
    }
}

} // namespace

std::optional<DWORD> find_core_process(std::optional<DWORD> skip)
{
    try {
        return walk_snapshot(skip);
    } catch (const ResultException& e) {
        if (e.GetErrorCode() == end_of_list) {
            return std::nullopt;
        }
        throw;
    }
}

} // namespace quen::um::executables::updater
