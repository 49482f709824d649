/*
 * Reads what identifies an open file or folder: its index number, creation time, attributes and
 * link count. It opens a path and proves the index there is an expected one, and tells whether two
 * paths reach one object by volume serial and index. Path-taking functions pass their path through
 * extended_length_path so deep paths still open. Handles opened here are held by unique_hfile and
 * closed on return, while handles passed in stay the caller's.
 */
#include "platform/file_identity.hpp"

#include "platform/extended_length_path.hpp"
#include "platform/unique_resource.hpp"

#include <winternl.h>

namespace quen::um::executables::updater {
namespace {

// Holds the volume serial and the index in the two halves that GetFileInformationByHandle reports;
// equality needs all three fields.
struct volume_and_index {
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
    bool operator==(const volume_and_index&) const = default;
};

std::optional<volume_and_index> volume_and_index_of(const std::filesystem::path& path)
{
    // No access right is needed to read the identity, and folders open only
    // with backup semantics.
    const unique_hfile handle(CreateFileW(extended_length_path(path).c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    // A failed open or query gives no value, which same_file_system_object turns into false.
    if (!handle || !GetFileInformationByHandle(handle.get(), &info)) {
        return std::nullopt;
    }
    return volume_and_index{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

} // namespace

std::optional<file_identity> identity_of(HANDLE handle, DWORD* attributes) noexcept
{
    FILE_INTERNAL_INFORMATION internal{};
    IO_STATUS_BLOCK io{};
    FILE_BASIC_INFO basic{};
    // Takes the index from the NT layer and the creation time and attributes from FileBasicInfo.
    // Both queries must succeed, or there is no value and *attributes is left untouched.
    if (!NT_SUCCESS(NtQueryInformationFile(handle, &io, &internal, sizeof(internal), FileInternalInformation)) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic))) {
        return std::nullopt;
    }
    if (attributes != nullptr) {
        *attributes = basic.FileAttributes;
    }
    return file_identity{static_cast<std::uint64_t>(internal.IndexNumber.QuadPart),
                         static_cast<std::uint64_t>(basic.CreationTime.QuadPart)};
}

bool has_other_names(HANDLE handle) noexcept
{
    FILE_STANDARD_INFO info{};
    // A failed query reads as a single name.
    return GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof(info)) && info.NumberOfLinks > 1;
}

std::optional<std::uint64_t> file_index_of(HANDLE handle) noexcept
{
    FILE_INTERNAL_INFORMATION internal{};
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtQueryInformationFile(handle, &io, &internal, sizeof(internal), FileInternalInformation);
    if (!NT_SUCCESS(status)) {
        // Maps the NTSTATUS to a Win32 code, so callers read GetLastError as after the other
        // failures here.
        SetLastError(RtlNtStatusToDosError(status));
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
}

unique_hfile open_known_file(const std::filesystem::path& path, DWORD access, DWORD share, std::uint64_t index)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a junction or symbolic link itself rather than its
    // target.
    unique_hfile file(CreateFileW(extended_length_path(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        return file;
    }
    const auto found = file_index_of(file.get());
    if (!found) {
        // The last error from file_index_of stays set; the opened handle is closed when the empty
        // one is returned.
        return {};
    }
    // A different index means another file now stands at the path, for example one put there after
    // the index was recorded.
    if (*found != index) {
        SetLastError(ERROR_FILE_INVALID);
        return {};
    }
    return file;
}

bool same_file_system_object(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const auto first = volume_and_index_of(a);
    // Checks `first` before comparing, because two failed lookups would otherwise compare equal as
    // two empty optionals.
    return first && first == volume_and_index_of(b);
}

bool is_link(const std::filesystem::path& path) noexcept
{
    const DWORD attributes = GetFileAttributesW(extended_length_path(path).c_str());
    // Tests for INVALID_FILE_ATTRIBUTES first, since that value has every bit set and would
    // otherwise show the reparse flag.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace quen::um::executables::updater
