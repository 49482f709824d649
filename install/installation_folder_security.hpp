#pragma once

#include "install/secured_folder_record.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace quen::um::executables::updater {

// The security that the set-up gives the installation folder and everything
// in it: owned by the Administrators group, and a protected list of two
// entries, inherited by files and sub-folders: Administrators full access,
// Everyone read and execute. The owner may always rewrite a list, and an
// unprotected list would take in what the user's own parent folder grants.
class installation_folder_security {
public:
    installation_folder_security();
    // The descriptor points into the object's own buffers.
    installation_folder_security(const installation_folder_security&) = delete;
    installation_folder_security& operator=(const installation_folder_security&) = delete;

    PSECURITY_DESCRIPTOR descriptor() noexcept { return &descriptor_; }
    PSID owner() const noexcept { return administrators_.get(); }
    PACL dacl() const noexcept { return static_cast<PACL>(dacl_.get()); }

private:
    unique_hlocal administrators_;
    unique_hlocal dacl_;
    SECURITY_DESCRIPTOR descriptor_{};
};

// What puts the security on one opened entry; the set-up's own calls
// SetSecurityInfo with the owner, the list and the list's protection. Tests
// give one that records what it is handed, since Wine keeps no file's list.
using security_applier =
    std::function<void(HANDLE entry, const std::filesystem::path& path, installation_folder_security& security)>;

// Gives the folder, and then every file and folder in it, the owner and the
// list above, replacing whatever the user put there before the set-up (a
// folder made by the user, a writable "runtime", a planted DLL). Each entry
// is opened without following a link, with rights that take no part in
// sharing, and must be the entry its folder's listing named; a link in the
// folder's place, or one that the system opens through (Wine's host links),
// is refused with filesystem_error "secure_installation_folder" (error 4395)
// and nothing is applied through it. A link inside is secured itself and not
// entered. A file that has another name as well (a hard link) is left as it
// is, with a warning on "updater-executable": what it is given, the file
// behind all its names is given. Gives the number of entries secured.
//
// With a record, a folder that a whole walk secured before (the same folder,
// not one put in its place, its security still reading back as set where the
// platform keeps it) is not walked again: 0. Only a walk that secured every
// entry writes the record (one that passed over a file writes none); a record
// that cannot be written is a warning on "updater-executable", and the next
// start walks again. The first form uses the system and the product's
// record, the second the system and a record of the caller's (tests); the
// third walks every time.
std::size_t secure_installation_folder(const std::wstring& installation_folder);
std::size_t secure_installation_folder(const std::wstring& installation_folder, const secured_folder_record& record);
std::size_t secure_installation_folder(const std::wstring& installation_folder, const security_applier& apply);
std::size_t secure_installation_folder(const std::wstring& installation_folder, const security_applier& apply,
                                       const secured_folder_record& record);

// The access list that the folder gets; freed with LocalFree.
unique_hlocal build_installation_folder_dacl();

} // namespace quen::um::executables::updater
