/*
 * Renames an open file through its handle by building a FILE_RENAME_INFO and passing it to
 * NtSetInformationFile. A new name is either a whole path, turned into the kernel's own form with
 * no root handle, or a single component taken relative to an open folder handle. The four public
 * calls differ only in that choice and in whether an existing entry is replaced. Failures map the
 * NTSTATUS to a Win32 code in the thread's last error.
 */
#include "platform/rename_by_handle.hpp"

#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

// The kernel's call takes a path of its own namespace, not a DOS path: no
// forward slashes and no "." or ".." components, which only the DOS layer
// resolves.
std::wstring nt_path_of(const std::filesystem::path& path)
{
    const std::wstring text = path.lexically_normal().make_preferred().wstring();
    if (text.rfind(L"\\\\?\\", 0) == 0) {
        return L"\\??\\" + text.substr(4);
    }
    if (text.rfind(L"\\\\", 0) == 0) {
        return L"\\??\\UNC\\" + text.substr(2);
    }
    return L"\\??\\" + text;
}

bool set_name(HANDLE file, HANDLE root, std::wstring_view name, bool replace)
{
    const std::size_t name_bytes = name.size() * sizeof(wchar_t);
    // The header up to FileName, the name's bytes and one zeroed wchar_t after them; the vector's
    // elements start as zero.
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = root;
    // A length in bytes, not counting that trailing zero.
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, name.data(), name_bytes);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()),
                                                 FileRenameInformation);
    if (!NT_SUCCESS(status)) {
        // Converted so callers read the failure with GetLastError, as after a system call.
        SetLastError(RtlNtStatusToDosError(status));
        return false;
    }
    return true;
}

bool set_path(HANDLE file, const std::filesystem::path& new_path, bool replace)
{
    // With no root handle the kernel needs a full path, so a relative one is refused before any
    // call.
    if (!new_path.is_absolute()) {
        SetLastError(ERROR_BAD_PATHNAME);
        return false;
    }
    return set_name(file, nullptr, nt_path_of(new_path), replace);
}

bool set_name_in(HANDLE file, HANDLE folder, std::wstring_view name, bool replace)
{
    // For example, new.exe passes, while a\b, .. and an empty name fail; so does a name of 0xFFFF
    // bytes or more.
    const bool one_component = !name.empty() && name != L"." && name != L".." &&
        name.find_first_of(L"\\/") == std::wstring_view::npos && name.size() * sizeof(wchar_t) < 0xFFFF;
    if (!one_component) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return set_name(file, folder, name, replace);
}

} // namespace

bool rename_by_handle(HANDLE file, const std::filesystem::path& new_path)
{
    return set_path(file, new_path, false);
}

bool replace_by_handle(HANDLE file, const std::filesystem::path& new_path)
{
    return set_path(file, new_path, true);
}

bool rename_by_handle_in(HANDLE file, HANDLE folder, std::wstring_view name)
{
    return set_name_in(file, folder, name, false);
}

bool replace_by_handle_in(HANDLE file, HANDLE folder, std::wstring_view name)
{
    return set_name_in(file, folder, name, true);
}

} // namespace quen::um::executables::updater
