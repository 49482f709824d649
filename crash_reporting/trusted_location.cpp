/*
 * Decides whether this process runs elevated, and whether a security descriptor, or a file or
 * folder on disk, lets only SYSTEM, the Administrators group and TrustedInstaller change the
 * object. path_writable_only_by_administrators first refuses reparse points, then fetches the
 * owner and DACL with GetNamedSecurityInfoW and passes them to writable_only_by_administrators.
 * That function checks the owner, then each entry's granted rights, against is_trusted_sid. The
 * fetched descriptor is held by unique_hlocal until the check returns.
 */
#include "crash_reporting/trusted_location.hpp"

#include "platform/unique_resource.hpp"

#include <aclapi.h>

#include <array>

namespace quen::um::executables::updater::crash_reporting {
namespace {

// Every right that lets a holder change what the object holds, remove it, or
// give itself more rights.
constexpr ACCESS_MASK modifying_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                         FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                         GENERIC_ALL | MAXIMUM_ALLOWED;

// Gives true for LocalSystem, for built-in Administrators, or for an NT-authority SID whose
// sub-authorities match the table below one by one. A null or malformed SID is refused before any
// accessor reads it.
bool is_trusted_sid(PSID sid)
{
    if (sid == nullptr || !IsValidSid(sid)) {
        return false;
    }
    static constexpr std::array trusted_kinds{WinLocalSystemSid, WinBuiltinAdministratorsSid};
    for (const WELL_KNOWN_SID_TYPE kind : trusted_kinds) {
        if (IsWellKnownSid(sid, kind)) {
            return true;
        }
    }
    // NT SERVICE\TrustedInstaller, which owns the system's own folders.
    static constexpr DWORD trusted_installer[] = {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464};
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
    static constexpr SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
    // The count is compared before the loop, so GetSidSubAuthority never indexes past the SID's
    // own sub-authorities. A SID with the right count but another authority still fails here.
    if (*GetSidSubAuthorityCount(sid) != std::size(trusted_installer) ||
        memcmp(authority, &nt_authority, sizeof(nt_authority)) != 0) {
        return false;
    }
    for (DWORD i = 0; i < std::size(trusted_installer); ++i) {
        if (*GetSidSubAuthority(sid, i) != trusted_installer[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

// Failing to open or query the token gives false, so an unknown state counts as not elevated.
bool process_is_elevated()
{
    unique_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return false;
    }
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
        return false;
    }
    return elevation.TokenIsElevated != 0;
}

bool writable_only_by_administrators(PSECURITY_DESCRIPTOR descriptor)
{
    if (descriptor == nullptr || !IsValidSecurityDescriptor(descriptor)) {
        return false;
    }
    PSID owner = nullptr;
    BOOL owner_defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &owner_defaulted) || !is_trusted_sid(owner)) {
        return false; // an owner may always rewrite the DACL
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    BOOL dacl_defaulted = FALSE;
    // An absent or null DACL grants everyone everything, so both give false. A present but empty
    // DACL passes a loop of zero entries and gives true, which leaves only the trusted owner able
    // to act.
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &dacl_defaulted) || !present || dacl == nullptr) {
        return false;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            return false;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            continue; // applies only to children, or only takes rights away
        }
        // Any entry type other than allow, deny or inherit-only cannot be judged here, so it fails
        // the whole check instead of being skipped.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return false;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // Only grants that carry at least one modifying right matter, so a read-only grant to
        // anyone passes. SidStart is where the SID begins inside the entry, so its address is the
        // SID itself.
        if ((allowed->Mask & modifying_rights) != 0 &&
            !is_trusted_sid(const_cast<PSID>(static_cast<const void*>(&allowed->SidStart)))) {
            return false;
        }
    }
    return true;
}

bool path_writable_only_by_administrators(const std::filesystem::path& path)
{
    // A junction or link is refused whatever its own security says, so the answer never rests on
    // where it points.
    if (is_reparse_point(path)) {
        return false;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const unique_hlocal owned(descriptor);
    return writable_only_by_administrators(descriptor);
}

bool is_reparse_point(const std::filesystem::path& path)
{
    // A missing entry gives INVALID_FILE_ATTRIBUTES, which has every bit set. It is tested first
    // so that it does not read as a reparse point.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace quen::um::executables::updater::crash_reporting
