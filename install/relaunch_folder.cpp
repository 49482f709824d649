#include "install/relaunch_folder.hpp"

#include "app/installation_paths.hpp"
#include "install/admin_only_security.hpp"
#include "platform/raise.hpp"
#include "platform/remove_tree.hpp"

#include <windows.h>

#include <aclapi.h>

#include <system_error>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

std::error_code win32_error(DWORD code)
{
    return std::error_code(static_cast<int>(code), std::system_category());
}

// Opens what stands at the path itself, a link included, without following it.
unique_hfile open_without_following(const fs::path& path)
{
    return unique_hfile(CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool is_plain_folder_attributes(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Asked of the handle and of the name: where a platform opens the target of a
// link in spite of the flag, the name still shows the link.
bool is_plain_folder(HANDLE handle, const fs::path& path)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        return false;
    }
    return is_plain_folder_attributes(information.dwFileAttributes) &&
           is_plain_folder_attributes(GetFileAttributesW(path.c_str()));
}

// The product's own folder in the temporary folder is the user's: a link
// there would carry the elevated clean-up below into any folder it names.
void refuse_linked_parent(const fs::path& parent)
{
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) {
        throw fs::filesystem_error("create_directories", parent, error);
    }
    const DWORD attributes = GetFileAttributesW(parent.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        throw fs::filesystem_error("status", parent, win32_error(GetLastError()));
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        throw fs::filesystem_error("create_directory", parent, win32_error(error_reparse_point_encountered));
    }
}

unique_hfile create_and_open(const fs::path& folder, admin_only_security& security)
{
    if (!CreateDirectoryW(folder.c_str(), security.attributes())) {
        throw fs::filesystem_error("create_directory", folder, win32_error(GetLastError()));
    }
    unique_hfile handle = open_without_following(folder);
    if (!handle) {
        throw fs::filesystem_error("create_directory", folder, win32_error(GetLastError()));
    }
    // Another program may have put something in its place in the meantime.
    if (!is_plain_folder(handle.get(), folder)) {
        throw fs::filesystem_error("create_directory", folder, win32_error(error_reparse_point_encountered));
    }
    return handle;
}

bool same_name(const fs::path& a, const fs::path& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

} // namespace

fs::path relaunch_folder_path()
{
    return get_product_temp_path() / L"relaunch";
}

relaunch_folder prepare_relaunch_folder(const fs::path& folder, const fs::path& kept_name)
{
    refuse_linked_parent(folder.parent_path());
    admin_only_security security;

    unique_hfile handle = open_without_following(folder);
    if (!handle) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            throw fs::filesystem_error("open", folder, win32_error(error));
        }
        handle = create_and_open(folder, security);
    } else if (!is_plain_folder(handle.get(), folder)) {
        handle.reset();
        remove_tree(folder);
        handle = create_and_open(folder, security);
    }

    // An existing folder may have been made by the user, with the user as its
    // owner and a list that lets the user write.
    check_win32(0xa7c25e1f9b03d684, SetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                        PROTECTED_DACL_SECURITY_INFORMATION,
                                                    security.owner(), nullptr, security.dacl(), nullptr));

    // What the user put here before the list changed goes: a DLL or a core
    // image beside the elevated copy would be loaded or started by it.
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (!same_name(entry.path().filename(), kept_name)) {
            entries.push_back(entry.path());
        }
    }
    for (const fs::path& entry : entries) {
        remove_tree(entry);
    }
    return relaunch_folder{folder, std::move(handle)};
}

} // namespace quen::um::executables::updater
