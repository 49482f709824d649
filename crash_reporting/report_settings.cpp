/*
 * Stores the uploads flag and the last upload time as one fixed 24-byte record in settings.dat.
 * Every access opens the file relative to the database folder and locks the record's range, shared
 * for reads and exclusive for writes, then closes it again. update reads the current record,
 * applies a change and writes the whole record back. Contents of the wrong size, magic or version
 * read as the defaults.
 */
#include "crash_reporting/report_settings.hpp"

#include "platform/unique_resource.hpp"
#include "platform/open_as_itself.hpp"

#include <windows.h>

#include <array>
#include <cstring>

namespace quen::um::executables::updater::crash_reporting {
namespace {

constexpr std::array<char, 4> magic{'T', 'C', 'R', 'S'};
constexpr std::uint32_t format_version = 1;
constexpr std::uint32_t uploads_enabled_flag = 1;

#pragma pack(push, 1)
// Packed to one byte, so the layout is exactly the fields in order with no padding: 4+4+4+4+8
// gives 24 bytes, the size the static_assert holds.
struct stored_settings {
    std::array<char, 4> magic;
    std::uint32_t version;
    std::uint32_t flags;
    std::uint32_t reserved;
    std::int64_t last_upload_time;
};
#pragma pack(pop)
static_assert(sizeof(stored_settings) == 24);

// The file is opened as the log file is, relative to the database's own
// folder: never through a link, nor as a second name of another file, so a
// link planted in its place or at the folder cannot send a write elsewhere.
unique_hfile open_locked(const folder_opened_as_itself& folder, const std::wstring& name, bool for_writing)
{
    // Readers use OPEN_EXISTING, so a read never creates the file; writers use OPEN_ALWAYS and
    // create it on the first write.
    unique_hfile handle =
        open_file_as_itself_in(folder, name, GENERIC_READ | (for_writing ? GENERIC_WRITE : 0),
                               FILE_SHARE_READ | FILE_SHARE_WRITE, for_writing ? OPEN_ALWAYS : OPEN_EXISTING);
    if (!handle) {
        return {};
    }
    OVERLAPPED whole{};
    // The lock covers the record's 24 bytes from offset 0. No fail-immediately flag is passed, so
    // a reader waits while a writer holds its exclusive lock.
    if (!LockFileEx(handle.get(), for_writing ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, sizeof(stored_settings), 0, &whole)) {
        return {};
    }
    return handle; // the lock goes with the handle's close
}

stored_settings read_stored(HANDLE handle)
{
    stored_settings stored{};
    DWORD read = 0;
    if (!ReadFile(handle, &stored, sizeof(stored), &read, nullptr) || read != sizeof(stored) ||
        stored.magic != magic || stored.version != format_version) {
        // A short read, such as a 7-byte file, or a foreign magic or version gives flags 0 and
        // time 0 with the current magic and version.
        stored = stored_settings{magic, format_version, 0, 0, 0};
    }
    return stored;
}

} // namespace

template <typename Change>
bool crash_report_settings::update(Change change)
{
    const unique_hfile handle = open_locked(*folder_, name_, true);
    if (!handle) {
        return false;
    }
    stored_settings stored = read_stored(handle.get());
    change(stored);
    DWORD written = 0;
    // The read moved the file position to the end of the record, so it is set back to 0 first;
    // SetEndOfFile then cuts off anything longer than the record.
    return SetFilePointer(handle.get(), 0, nullptr, FILE_BEGIN) == 0 &&
           WriteFile(handle.get(), &stored, sizeof(stored), &written, nullptr) && written == sizeof(stored) &&
           SetEndOfFile(handle.get()) && FlushFileBuffers(handle.get());
}

std::optional<crash_report_settings::values> crash_report_settings::read() const
{
    const unique_hfile handle = open_locked(*folder_, name_, false);
    if (!handle) {
        // A missing file is not an error: it reads as the defaults without being created. Any
        // other failure, such as a refused link, gives no value.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return values{};
        }
        return std::nullopt;
    }
    const stored_settings stored = read_stored(handle.get());
    return values{(stored.flags & uploads_enabled_flag) != 0, stored.last_upload_time};
}

bool crash_report_settings::set_uploads_enabled(bool enabled)
{
    return update([enabled](stored_settings& stored) {
        // Only the uploads bit changes; the other flag bits and the reserved field are written
        // back as they were read.
        stored.flags = enabled ? (stored.flags | uploads_enabled_flag) : (stored.flags & ~uploads_enabled_flag);
    });
}

std::optional<bool> crash_report_settings::uploads_enabled() const
{
    const auto current = read();
    return current ? std::optional<bool>(current->uploads_enabled) : std::nullopt;
}

bool crash_report_settings::set_last_upload_time(std::int64_t seconds)
{
    return update([seconds](stored_settings& stored) { stored.last_upload_time = seconds; });
}

std::optional<std::int64_t> crash_report_settings::last_upload_time() const
{
    const auto current = read();
    return current ? std::optional<std::int64_t>(current->last_upload_time) : std::nullopt;
}

} // namespace quen::um::executables::updater::crash_reporting
