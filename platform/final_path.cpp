#include "platform/final_path.hpp"

#include "platform/extended_length_path.hpp"
#include "platform/unique_resource.hpp"

#include <winternl.h>

#include <vector>

namespace quen::um::executables::updater {
namespace {

// Statuses by which NtQueryObject asks for a larger buffer; all three are handled alike.
constexpr NTSTATUS status_buffer_overflow = static_cast<NTSTATUS>(0x80000005L);
constexpr NTSTATUS status_info_length_mismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr NTSTATUS status_buffer_too_small = static_cast<NTSTATUS>(0xC0000023L);

std::optional<std::wstring> final_path_by_system(HANDLE handle)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return std::nullopt;
        }
        // A result below the buffer size is the path's length without its terminator. Any other
        // result means the buffer was too small, so it grows to one more than that result and the
        // call repeats.
        if (length < buffer.size()) {
            return without_extended_length_prefix(std::wstring(buffer.data(), length));
        }
        buffer.resize(length + 1);
    }
}

// Wine's GetFinalPathNameByHandleW asks for the object's name into a buffer
// of about MAX_PATH and fails with ERROR_MORE_DATA beyond it, whatever the
// caller's buffer. Its object name is the DOS path behind "\??\", with the
// file system's own names, and the query tells how much room it needs. On
// Windows the object name is a device path, which the system's call has
// already mapped: no value then.
std::optional<std::wstring> final_path_by_object_name(HANDLE handle)
{
    // Room for the header and 1024 wide characters.
    std::vector<std::byte> buffer(sizeof(OBJECT_NAME_INFORMATION) + 1024 * sizeof(wchar_t));
    // At most four tries, so a size that keeps changing cannot loop without end.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status = NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                                              static_cast<ULONG>(buffer.size()), &needed);
        if (status == status_buffer_overflow || status == status_info_length_mismatch ||
            status == status_buffer_too_small) {
            // When the needed size is no larger than the buffer, growing would not help, so it
            // gives up.
            if (needed <= buffer.size()) {
                return std::nullopt;
            }
            buffer.resize(needed);
            continue;
        }
        if (!NT_SUCCESS(status)) {
            return std::nullopt;
        }
        const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
        // Name.Length counts bytes, and the text is not terminated.
        const std::wstring name(info->Name.Buffer, info->Name.Length / sizeof(wchar_t));
        if (name.rfind(L"\\??\\UNC\\", 0) == 0) {
            return L"\\\\" + name.substr(8);
        }
        if (name.rfind(L"\\??\\", 0) == 0 && name.size() >= 6 && name[5] == L':') {
            return name.substr(4);
        }
        // Any other form, such as a device path, gives no value.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::wstring> final_path_of(HANDLE handle)
{
    if (auto path = final_path_by_system(handle)) {
        return path;
    }
    // Saved because the fallback's calls may change the last error, so a failure still reports the
    // first call's reason.
    const DWORD error = GetLastError();
    if (auto path = final_path_by_object_name(handle)) {
        return path;
    }
    SetLastError(error);
    return std::nullopt;
}

bool handle_names_path(HANDLE handle, const std::filesystem::path& path)
{
    // No access rights are needed for this. Backup semantics let the folder open at all.
    const unique_hfile folder(CreateFileW(extended_length_path(path.parent_path()).c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) {
        return false;
    }
    const auto folder_path = final_path_of(folder.get());
    const auto own_path = final_path_of(handle);
    if (!folder_path || !own_path) {
        return false;
    }
    // For example, a folder final path of "C:\Data" and the name "app.exe" give "C:\Data\app.exe".
    // A handle that followed a link to elsewhere has a different final path.
    const std::wstring expected = (std::filesystem::path(*folder_path) / path.filename()).native();
    // Ignores case, because the name as given may differ in case from the file system's own.
    return CompareStringOrdinal(expected.data(), static_cast<int>(expected.size()), own_path->data(),
                                static_cast<int>(own_path->size()), TRUE) == CSTR_EQUAL;
}

} // namespace quen::um::executables::updater
