/*
 * Builds one security descriptor in the constructor: three well-known SIDs, an access list sized
 * for exactly three entries, then a descriptor owned by Administrators that points at that list
 * and is marked protected, wrapped at last in SECURITY_ATTRIBUTES. The descriptor and the
 * attributes point into the object's own members, so the object must stay where it is while either
 * is in use. The result of every Windows call goes through check_last_error with its own code.
 */
#include "install/admin_only_security.hpp"

#include "platform/raise.hpp"

namespace quen::um::executables::updater {
namespace {

constexpr DWORD inherited_by_all = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

void make_sid(WELL_KNOWN_SID_TYPE type, std::array<BYTE, SECURITY_MAX_SID_SIZE>& buffer)
{
    DWORD size = static_cast<DWORD>(buffer.size());
    check_last_error(0x5a0e93c7b1f24d68, CreateWellKnownSid(type, nullptr, buffer.data(), &size));
}

} // namespace

admin_only_security::admin_only_security()
{
    make_sid(WinBuiltinAdministratorsSid, administrators_);
    make_sid(WinLocalSystemSid, system_);
    make_sid(WinWorldSid, everyone_);

    const PSID sids[] = {administrators_.data(), system_.data(), everyone_.data()};
    DWORD size = sizeof(ACL);
    for (const PSID sid : sids) {
        // Each entry is the ACE header and mask plus the SID, but the SidStart DWORD of
        // ACCESS_ALLOWED_ACE already holds the SID's first bytes, so it is taken off to avoid
        // counting those bytes twice.
        size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    }
    acl_.resize(size);
    check_last_error(0xc4d81b6e0f37a925, InitializeAcl(dacl(), size, ACL_REVISION));
    // Generic rights would stay unmapped on the folder itself, so the file
    // rights are given directly.
    const DWORD rights[] = {FILE_ALL_ACCESS, FILE_ALL_ACCESS, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE};
    // rights[i] belongs to sids[i], so the two arrays must keep the same order; here
    // Administrators and SYSTEM get full access and Everyone gets read and execute.
    for (int i = 0; i < 3; ++i) {
        check_last_error(0x17b9e4f2a86d0c53,
                         AddAccessAllowedAceEx(dacl(), ACL_REVISION, inherited_by_all, rights[i], sids[i]));
    }

    check_last_error(0x8f63a1d5c20e7b94, InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION));
    // The owner may always rewrite the list, so it must not be the user.
    check_last_error(0x2e5c07b8d4a91f36, SetSecurityDescriptorOwner(&descriptor_, administrators_.data(), FALSE));
    check_last_error(0xd06b2f94e5c813a7, SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl(), FALSE));
    // Protection keeps entries of the parent folder from flowing into this list once the folder is
    // created.
    check_last_error(0x61f8c3a0b7d25e49,
                     SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}

} // namespace quen::um::executables::updater
