#include "platform/user_rights.hpp"

#include "platform/raise.hpp"

#include <windows.h>

#include <vector>

namespace quen::um::executables::updater {
namespace {

constexpr DWORD impersonation_access = TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE;

unique_handle process_token(DWORD access)
{
    unique_handle token;
    check_last_error(0x3c91d6e0a4b25f17, OpenProcessToken(GetCurrentProcess(), access, token.put()));
    return token;
}

SECURITY_IMPERSONATION_LEVEL impersonation_level(HANDLE token)
{
    TOKEN_TYPE type{};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenType, &type, sizeof(type), &size)) {
        return SecurityAnonymous;
    }
    if (type == TokenPrimary) {
        return SecurityDelegation; // a primary token can be duplicated to any level
    }
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    if (!GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof(level), &size)) {
        return SecurityAnonymous;
    }
    return level;
}

unique_handle impersonation_copy(HANDLE token)
{
    unique_handle copy;
    check_last_error(0x7d0e3b5a91c4f628,
                     DuplicateTokenEx(token, impersonation_access, nullptr, SecurityImpersonation, TokenImpersonation,
                                      copy.put()));
    return copy;
}

// Every privilege of the token but change notification, which the limited
// token of a split logon keeps too. Listed one by one because Wine ignores
// the flag that asks for the same.
std::vector<LUID_AND_ATTRIBUTES> privileges_to_drop(HANDLE token)
{
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    check_last_error(0x4e07b91c3d5a82f6, GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size));
    LUID change_notify{};
    check_last_error(0xa5c3e8170b2d94f1, LookupPrivilegeValueW(nullptr, SE_CHANGE_NOTIFY_NAME, &change_notify));
    const auto* held = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    std::vector<LUID_AND_ATTRIBUTES> drop;
    for (DWORD i = 0; i < held->PrivilegeCount; ++i) {
        const LUID& luid = held->Privileges[i].Luid;
        if (luid.LowPart != change_notify.LowPart || luid.HighPart != change_notify.HighPart) {
            drop.push_back({luid, 0});
        }
    }
    return drop;
}

// Windows hands a process without the trusted-computing-base privilege its
// linked token only at identification level, which no access check can run
// on. The same limits are then built from the process's own token: the
// Administrators group only ever denies, every privilege but the change
// notification one goes, and the integrity level drops to medium, which is
// what the limited token of a split logon holds.
unique_handle filtered_own_token()
{
    const unique_handle own = process_token(TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY);
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof(administrators);
    check_last_error(0x5be2a94c0d7f3e61,
                     CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sid_size));
    SID_AND_ATTRIBUTES deny_only{administrators, 0};
    std::vector<LUID_AND_ATTRIBUTES> drop = privileges_to_drop(own.get());
    unique_handle filtered;
    check_last_error(0x0a6f4d2e8b13c795,
                     CreateRestrictedToken(own.get(), 0, 1, &deny_only, static_cast<DWORD>(drop.size()), drop.data(),
                                           0, nullptr, filtered.put()));
    unique_handle impersonation = impersonation_copy(filtered.get());
    BYTE medium[SECURITY_MAX_SID_SIZE];
    sid_size = sizeof(medium);
    check_last_error(0x92c47e1b0f5da836, CreateWellKnownSid(WinMediumLabelSid, nullptr, medium, &sid_size));
    TOKEN_MANDATORY_LABEL label{{medium, SE_GROUP_INTEGRITY}};
    check_last_error(0xe4815c3a7b9d0f26,
                     SetTokenInformation(impersonation.get(), TokenIntegrityLevel, &label,
                                         sizeof(label) + GetLengthSid(medium)));
    return impersonation;
}

} // namespace

unique_handle limited_impersonation_token()
{
    const unique_handle own = process_token(TOKEN_QUERY);
    TOKEN_ELEVATION_TYPE elevation_type = TokenElevationTypeDefault;
    DWORD size = 0;
    if (!GetTokenInformation(own.get(), TokenElevationType, &elevation_type, sizeof(elevation_type), &size) ||
        elevation_type != TokenElevationTypeFull) {
        return {}; // nothing linked, or this already is the limited side
    }
    TOKEN_LINKED_TOKEN linked{};
    check_last_error(0xb8d35f0e62a4c19d,
                     GetTokenInformation(own.get(), TokenLinkedToken, &linked, sizeof(linked), &size));
    const unique_handle limited(linked.LinkedToken);
    // Windows refuses to raise an identification token to impersonation;
    // Wine hands the linked token out at a level that it then lets pass.
    unique_handle copy;
    if (impersonation_level(limited.get()) >= SecurityImpersonation ||
        DuplicateTokenEx(limited.get(), impersonation_access, nullptr, SecurityImpersonation, TokenImpersonation,
                         copy.put())) {
        return copy ? std::move(copy) : impersonation_copy(limited.get());
    }
    return filtered_own_token();
}

user_rights_scope::user_rights_scope()
{
    const unique_handle limited = limited_impersonation_token();
    if (!limited) {
        return;
    }
    // A thread that impersonates already keeps that token for after the steps.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, previous_.put()) &&
        GetLastError() != ERROR_NO_TOKEN) {
        raise_last_error(0x2f6a0c8d5e17b493);
    }
    check_last_error(0x61d9b7f24e0a3c58, SetThreadToken(nullptr, limited.get()));
    impersonating_ = true;
}

user_rights_scope::~user_rights_scope()
{
    if (!impersonating_) {
        return;
    }
    // Staying on the limited token would make later elevated steps fail in
    // ways that hide their cause; nothing sensible can follow a failure here.
    if (!SetThreadToken(nullptr, previous_.get())) {
        fail_fast_last_error(0xc7e20a95d3b14f68);
    }
}

} // namespace quen::um::executables::updater
