#include "install/installation_folder_security.hpp"

#include "app/logger.hpp"
#include "install/security_as_set.hpp"
#include "platform/file_identity.hpp"
#include "platform/final_path.hpp"
#include "platform/folder_listing.hpp"
#include "platform/raise.hpp"
#include "platform/remove_tree.hpp"
#include "platform/reparse_link.hpp"
#include "platform/result_exception.hpp"
#include "platform/text_encoding.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// Rights that take no part in sharing, so that a file another program holds
// open (a scanner, an editor, the core itself) never stops the walk; a folder
// also needs the right to list it, which a folder's open rarely denies.
constexpr DWORD file_access = READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES;
constexpr DWORD folder_access = file_access | FILE_LIST_DIRECTORY;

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

[[noreturn]] void refuse_reparse_point(const fs::path& path)
{
    throw fs::filesystem_error("secure_installation_folder", path,
                               std::error_code(error_reparse_point_encountered, std::system_category()));
}

unique_hfile open_entry(const fs::path& path, DWORD access)
{
    return unique_hfile(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
}

bool same_path(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

void apply_with_the_system(HANDLE entry, const fs::path& /*path*/, installation_folder_security& security)
{
    check_win32(0xbae66bcc250bb436, SetSecurityInfo(entry, SE_FILE_OBJECT,
                                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                        PROTECTED_DACL_SECURITY_INFORMATION,
                                                    security.owner(), nullptr, security.dacl(), nullptr));
}

struct walk {
    installation_folder_security security;
    const security_applier& apply;
    std::size_t secured = 0;
    std::size_t passed_over = 0;
};

void secure_entry(HANDLE entry, const fs::path& path, const std::wstring& final_path, walk& state);

// An entry that a listing named, opened by its name: it must turn out to be
// the folder's final path joined with that name, or the open went through a
// link. One gone since the listing leaves nothing to secure.
void secure_listed_entry(const fs::path& path, const std::wstring& expected, DWORD listed_attributes, walk& state)
{
    const bool listed_as_folder = (listed_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const unique_hfile entry = open_entry(path, listed_as_folder ? folder_access : file_access);
    if (!entry) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return;
        }
        raise_win32(0x98093c941d3a7ae1, code);
    }
    const auto opened = final_path_of(entry.get());
    if (!opened) {
        raise_last_error(0x155facf981f2ebc8);
    }
    if (!same_path(*opened, expected)) {
        refuse_reparse_point(path);
    }
    secure_entry(entry.get(), path, expected, state);
}

// The folder's own handle lists it: a folder put in its place meanwhile is
// never read.
void secure_contents(HANDLE folder, const fs::path& path, const std::wstring& final_path, walk& state)
{
    const auto entries = list_folder(folder);
    if (!entries) {
        raise_last_error(0x59dd1c8ee5c1a090);
    }
    for (const listed_entry& listed : *entries) {
        secure_listed_entry(path / listed.name, final_path + L"\\" + listed.name, listed.attributes, state);
    }
}

// The entry first, so that once a folder is secured nobody but an
// administrator can add to it while its contents are walked.
//
// A file with more names than this one is passed over: its owner and list
// are those of the one file behind all its names, and a program of the user
// could have given it a name here for any file elsewhere that it can open.
void secure_entry(HANDLE entry, const fs::path& path, const std::wstring& final_path, walk& state)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    check_last_error(0xd3982f39998ae677, GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof(tag)));
    const bool is_folder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!is_folder && has_other_names(entry)) {
        get_logger(updater_logger_name)->warn("Not securing {}: it has another name", to_utf8(path.native()));
        ++state.passed_over;
        return;
    }
    state.apply(entry, path, state.security);
    ++state.secured;
    const bool is_link = counts_as_link(tag.FileAttributes, tag.ReparseTag, true);
    if (!is_link && is_folder) {
        secure_contents(entry, path, final_path, state);
    }
}

bool reads_back_as_set(HANDLE folder)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const unique_hlocal owned(descriptor);
    return stands_as_set(descriptor);
}

// Nobody but an administrator can have added to a folder that a whole walk
// secured, and what was put in it since inherited the list: walking it again
// would cost a change of every installed file on every start. Where the
// platform keeps the security, it must still read back as set.
bool already_secured(HANDLE folder, const std::optional<secured_folder_mark>& mark, const secured_folder_record& record)
{
    const auto recorded = record.read();
    return mark && recorded && recorded->volume == mark->volume && recorded->index == mark->index &&
        (!recorded->security_reads_back || reads_back_as_set(folder));
}

// The record only spares later starts the walk: a mark that cannot be
// written leaves the folder as secured as it is, and the next start walks it
// again.
void keep_mark(const secured_folder_record& record, const secured_folder_mark& mark)
{
    try {
        record.write(mark);
    } catch (const ResultException& failure) {
        get_logger(updater_logger_name)
            ->warn("The secured installation folder is not recorded; the next start secures it again: {}",
                   failure.what());
    }
}

// The folder's parent belongs to the user, so anyone could have put a
// junction in its place: the security goes through a handle of the folder
// itself, never through a path that the system resolves further. Wine
// follows a link even when asked not to, so the path is looked at first.
std::size_t secure_installation_folder(const std::wstring& installation_folder, const security_applier& apply,
                                       const secured_folder_record* record)
{
    const fs::path folder(installation_folder);
    if (path_is_link(folder)) {
        refuse_reparse_point(folder);
    }
    const unique_hfile handle = check_last_error(0x8b25e0d7a6f3c149, open_entry(folder, folder_access));
    if (opened_entry_is_link(handle.get()) || !handle_names_path(handle.get(), folder)) {
        refuse_reparse_point(folder);
    }
    const auto mark = mark_of(handle.get());
    if (record != nullptr && already_secured(handle.get(), mark, *record)) {
        return 0;
    }
    std::wstring final_path = check_last_error(0xebf7c88fd75aca11, final_path_of(handle.get())).value();
    if (!final_path.empty() && final_path.back() == L'\\') {
        final_path.pop_back();
    }
    walk state{{}, apply};
    secure_entry(handle.get(), folder, final_path, state);
    // Only a walk that went through to its end marks the folder: one that
    // stopped half-way is walked again on the next start, and so is one that
    // passed over a file, which the folder's list does not cover.
    if (record != nullptr && mark && state.passed_over == 0) {
        secured_folder_mark done = *mark;
        done.security_reads_back = reads_back_as_set(handle.get());
        keep_mark(*record, done);
    }
    return state.secured;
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

installation_folder_security::installation_folder_security()
    : administrators_(sid_from_string(L"S-1-5-32-544", 0x9a0288955480432c)), dacl_(build_installation_folder_dacl())
{
    check_last_error(0x39d0f6a4c2e85b17, InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION));
    check_last_error(0xc457d05d8c15e70a, SetSecurityDescriptorOwner(&descriptor_, administrators_.get(), FALSE));
    check_last_error(0xf4a7136b9e0c52d8, SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl(), FALSE));
    check_last_error(0xb346731717afb788,
                     SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
}

std::size_t secure_installation_folder(const std::wstring& installation_folder)
{
    return secure_installation_folder(installation_folder, apply_with_the_system, secured_folder_record());
}

std::size_t secure_installation_folder(const std::wstring& installation_folder, const security_applier& apply)
{
    return secure_installation_folder(installation_folder, apply, nullptr);
}

std::size_t secure_installation_folder(const std::wstring& installation_folder, const secured_folder_record& record)
{
    return secure_installation_folder(installation_folder, apply_with_the_system, &record);
}

std::size_t secure_installation_folder(const std::wstring& installation_folder, const security_applier& apply,
                                       const secured_folder_record& record)
{
    return secure_installation_folder(installation_folder, apply, &record);
}

} // namespace quen::um::executables::updater
