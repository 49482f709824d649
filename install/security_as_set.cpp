/*
 * Checks that a security descriptor is exactly what the set-up writes: owner Administrators, a
 * protected list, and only plain grants to Administrators and Everyone. For each trustee the
 * rights are summed by where they apply: the folder itself, files made in it, and folders made in
 * it. Administrators must end up with full access and Everyone with read and execute in all three
 * places. Any failure to read a part, and any extra trustee or entry type, gives false.
 */
#include "install/security_as_set.hpp"

#include <array>

namespace quen::um::executables::updater {
namespace {

// Rights summed for one trustee, kept apart by whether they reach the folder itself, new files in
// it, or new folders in it.
struct granted {
    ACCESS_MASK own = 0;
    ACCESS_MASK files_made_in_it = 0;
    ACCESS_MASK folders_made_in_it = 0;
    bool operator==(const granted&) const = default;
};

bool well_known(WELL_KNOWN_SID_TYPE type, std::array<BYTE, SECURITY_MAX_SID_SIZE>& sid) noexcept
{
    DWORD size = static_cast<DWORD>(sid.size());
    return CreateWellKnownSid(type, nullptr, sid.data(), &size) != FALSE;
}

void add(granted& to, BYTE flags, ACCESS_MASK mask) noexcept
{
    // An inherit-only entry does not reach the folder itself. For example, flags OI|CI|IO with
    // mask M add M to files and folders but not to own.
    if ((flags & INHERIT_ONLY_ACE) == 0) {
        to.own |= mask;
    }
    if ((flags & OBJECT_INHERIT_ACE) != 0) {
        to.files_made_in_it |= mask;
    }
    if ((flags & CONTAINER_INHERIT_ACE) != 0) {
        to.folders_made_in_it |= mask;
    }
}

} // namespace

bool stands_as_set(PSECURITY_DESCRIPTOR descriptor) noexcept
{
    std::array<BYTE, SECURITY_MAX_SID_SIZE> administrators{};
    std::array<BYTE, SECURITY_MAX_SID_SIZE> everyone{};
    if (descriptor == nullptr || !well_known(WinBuiltinAdministratorsSid, administrators) ||
        !well_known(WinWorldSid, everyone)) {
        return false;
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr ||
        !EqualSid(owner, administrators.data())) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // Without the protected flag, entries inherited from the parent could join the list later.
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision) || (control & SE_DACL_PROTECTED) == 0) {
        return false;
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
        return false; // no list at all lets everyone in
    }
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(dacl, &size, sizeof(size), AclSizeInformation)) {
        return false;
    }
    // Maps generic bits to file rights, so an entry written as GENERIC_ALL compares equal to
    // FILE_ALL_ACCESS.
    GENERIC_MAPPING file_mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    granted to_administrators;
    granted to_everyone;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) {
            return false;
        }
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        // Anything but a plain grant (a denial, a conditional or object
        // entry) is not what the set-up writes.
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return false;
        }
        ACCESS_MASK mask = ace->Mask;
        MapGenericMask(&mask, &file_mapping);
        // The trustee's SID starts at SidStart inside the entry.
        const PSID trustee = const_cast<DWORD*>(&ace->SidStart);
        if (EqualSid(trustee, administrators.data())) {
            add(to_administrators, ace->Header.AceFlags, mask);
        } else if (EqualSid(trustee, everyone.data())) {
            add(to_everyone, ace->Header.AceFlags, mask);
        } else {
            // Any third trustee, for example the user's own account, fails the check.
            return false;
        }
    }
    constexpr ACCESS_MASK read_and_execute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    // The sums must match exactly, so extra rights fail as well as missing ones. Several entries
    // for one trustee pass if their combined masks come to these values.
    return to_administrators == granted{FILE_ALL_ACCESS, FILE_ALL_ACCESS, FILE_ALL_ACCESS} &&
        to_everyone == granted{read_and_execute, read_and_execute, read_and_execute};
}

} // namespace quen::um::executables::updater
