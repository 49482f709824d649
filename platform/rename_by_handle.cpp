#include "platform/rename_by_handle.hpp"

#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

// FILE_LINK_INFORMATION, which the MinGW headers do not name.
constexpr auto file_link_information = static_cast<FILE_INFORMATION_CLASS>(11);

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

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share their layout. The
// name is a path of the kernel's namespace, or with `root` one component
// inside that open folder.
bool set_name(HANDLE file, HANDLE root, std::wstring_view name, FILE_INFORMATION_CLASS kind, bool replace)
{
    const std::size_t name_bytes = name.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = root;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, name.data(), name_bytes);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()), kind);
    if (!NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return false;
    }
    return true;
}

bool set_path(HANDLE file, const std::filesystem::path& new_path, FILE_INFORMATION_CLASS kind, bool replace)
{
    if (!new_path.is_absolute()) {
        SetLastError(ERROR_BAD_PATHNAME);
        return false;
    }
    return set_name(file, nullptr, nt_path_of(new_path), kind, replace);
}

bool set_name_in(HANDLE file, HANDLE folder, std::wstring_view name, bool replace)
{
    const bool one_component = !name.empty() && name != L"." && name != L".." &&
        name.find_first_of(L"\\/") == std::wstring_view::npos && name.size() * sizeof(wchar_t) < 0xFFFF;
    if (!one_component) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return set_name(file, folder, name, FileRenameInformation, replace);
}

} // namespace

bool rename_by_handle(HANDLE file, const std::filesystem::path& new_path)
{
    return set_path(file, new_path, FileRenameInformation, false);
}

bool replace_by_handle(HANDLE file, const std::filesystem::path& new_path)
{
    return set_path(file, new_path, FileRenameInformation, true);
}

bool rename_by_handle_in(HANDLE file, HANDLE folder, std::wstring_view name)
{
    return set_name_in(file, folder, name, false);
}

bool replace_by_handle_in(HANDLE file, HANDLE folder, std::wstring_view name)
{
    return set_name_in(file, folder, name, true);
}

bool link_by_handle(HANDLE file, const std::filesystem::path& new_path)
{
    return set_path(file, new_path, file_link_information, false);
}

} // namespace quen::um::executables::updater
