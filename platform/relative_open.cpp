/*
 * Opens one named entry relative to an already open folder handle through NtCreateFile and turns a
 * failed status into the thread's last error. A second helper sets or clears an open handle's
 * delete-on-close mark.
 */
#include "platform/relative_open.hpp"

#include <winternl.h>


namespace quen::um::executables::updater {
namespace {

constexpr ULONG open_the_link_itself = 0x00200000;   // FILE_OPEN_REPARSE_POINT
constexpr ULONG synchronous_without_alerts = 0x20; // FILE_SYNCHRONOUS_IO_NONALERT

bool is_one_component(std::wstring_view name) noexcept
{
    // Refuses empty names, dot entries and separators. The byte limit keeps the length within
    // UNICODE_STRING's USHORT Length field.
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/") == std::wstring_view::npos &&
        name.size() * sizeof(wchar_t) < 0xFFFF;
}

bool fail_with_status(NTSTATUS status) noexcept
{
    // Callers read GetLastError, so the NTSTATUS is translated to its Win32 error first.
    SetLastError(RtlNtStatusToDosError(status));
    return false;
}

} // namespace

unique_hfile open_relative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, DWORD share,
                           relative_disposition disposition, ULONG options)
{
    if (!is_one_component(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    UNICODE_STRING text{};
    text.Buffer = const_cast<wchar_t*>(name.data());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE opened = nullptr;
    // SYNCHRONIZE is added because the synchronous option needs it. The reparse option opens a
    // link at the name as itself, not its target.
    const NTSTATUS status =
        NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                     static_cast<ULONG>(disposition), options | open_the_link_itself | synchronous_without_alerts,
                     nullptr, 0);
    if (!NT_SUCCESS(status)) {
        fail_with_status(status);
        return {};
    }
    return unique_hfile(opened);
}

bool set_delete_on_close(HANDLE entry, bool remove)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

} // namespace quen::um::executables::updater
