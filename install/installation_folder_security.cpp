#include "install/installation_folder_security.hpp"

#include "platform/raise.hpp"
#include "platform/remove_tree.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <system_error>

namespace quen::um::executables::updater {
namespace {

unique_hlocal sid_from_string(const wchar_t* text, failure_location_id site)
{
    PSID sid = nullptr;
    check_last_error(site, ConvertStringSidToSidW(text, &sid));
    return unique_hlocal(sid);
}

EXPLICIT_ACCESS_W inherited_entry(PSID trustee, DWORD access)
{
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = access;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    BuildTrusteeWithSidW(&entry.Trustee, trustee);
    return entry;
}

[[noreturn]] void refuse_reparse_point(const std::wstring& folder)
{
    throw std::filesystem::filesystem_error(
        "secure_installation_folder", std::filesystem::path(folder),
        std::error_code(error_reparse_point_encountered, std::system_category()));
}

} // namespace

unique_hlocal build_installation_folder_dacl()
{
    const auto administrators = sid_from_string(L"S-1-5-32-544", 0x7e1c4a09b5d3f268);
    const auto everyone = sid_from_string(L"S-1-1-0", 0x0a6f93d2e87b1c54);
    EXPLICIT_ACCESS_W entries[] = {
        inherited_entry(administrators.get(), GENERIC_ALL),
        inherited_entry(everyone.get(), GENERIC_READ | GENERIC_EXECUTE),
    };
    // No old list is merged in: these two entries are the whole list.
    PACL acl = nullptr;
    check_win32(0xc5b82e7f14a0d936, SetEntriesInAclW(2, entries, nullptr, &acl));
    return unique_hlocal(acl);
}

void secure_installation_folder(const std::wstring& installation_folder)
{
    const auto dacl = build_installation_folder_dacl();
    SECURITY_DESCRIPTOR descriptor{};
    check_last_error(0x39d0f6a4c2e85b17, InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    check_last_error(0xf4a7136b9e0c52d8,
                     SetSecurityDescriptorDacl(&descriptor, TRUE, static_cast<PACL>(dacl.get()), FALSE));

    // The folder's parent belongs to the user, so anyone could have put a
    // junction in its place: the list goes through a handle of the folder
    // itself, never through a path that the system resolves further. Wine
    // follows a link even when asked not to, so the path is looked at first.
    const DWORD path_attributes = GetFileAttributesW(installation_folder.c_str());
    if (path_attributes != INVALID_FILE_ATTRIBUTES && (path_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        refuse_reparse_point(installation_folder);
    }
    const unique_hfile folder = check_last_error(
        0x8b25e0d7a6f3c149,
        unique_hfile{CreateFileW(installation_folder.c_str(), WRITE_DAC | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)});
    BY_HANDLE_FILE_INFORMATION information{};
    check_last_error(0x6c39a1f5d08e27b4, GetFileInformationByHandle(folder.get(), &information));
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        refuse_reparse_point(installation_folder);
    }
    check_last_error(0xd17b5c8e2f49a063, SetKernelObjectSecurity(folder.get(), DACL_SECURITY_INFORMATION, &descriptor));
}

} // namespace quen::um::executables::updater
