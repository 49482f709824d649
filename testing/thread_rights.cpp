/*
 * Inspects the calling thread's token to decide whether its file access would be checked as a
 * limited user's. Each check reads token data through token_information and answers false when a
 * read or lookup fails, so a token that cannot be read never counts as limited. The integrity part
 * rests on a one-time probe, platform_keeps_token_integrity, which labels a duplicate of the
 * process token low and reads the label back.
 */
#include "testing/thread_rights.hpp"

#include "platform/unique_resource.hpp"

#include <vector>

namespace quen::um::executables::updater::test_support {
namespace {

// Asks once with no buffer to learn the size, then reads into a buffer of that size; an empty
// result stands for any failure.
std::vector<BYTE> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind)
{
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size)) {
        return {};
    }
    return buffer;
}

DWORD integrity_rid(HANDLE token)
{
    const std::vector<BYTE> buffer = token_information(token, TokenIntegrityLevel);
    if (buffer.empty()) {
        // An unreadable label counts as the highest level, which makes the medium check in
        // thread_runs_limited fail.
        return SECURITY_MANDATORY_SYSTEM_RID;
    }
    const SID* sid = static_cast<const SID*>(reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid);
    PSID label = const_cast<SID*>(sid);
    // The integrity level is the last sub-authority of the label's SID.
    return *GetSidSubAuthority(label, *GetSidSubAuthorityCount(label) - 1);
}

bool administrators_grant_nothing(HANDLE token)
{
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof(administrators);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sid_size)) {
        return false;
    }
    const std::vector<BYTE> buffer = token_information(token, TokenGroups);
    if (buffer.empty()) {
        return false;
    }
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        if (EqualSid(groups->Groups[i].Sid, administrators) &&
            (groups->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0) {
            return false;
        }
    }
    return true;
}

// The privileges that let a program past a file's access list.
bool holds_no_file_access_privilege(HANDLE token)
{
    const std::vector<BYTE> buffer = token_information(token, TokenPrivileges);
    if (buffer.empty()) {
        return false;
    }
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    // A privilege counts as soon as it is in the token, enabled or not.
    for (const wchar_t* name : {SE_BACKUP_NAME, SE_RESTORE_NAME, SE_TAKE_OWNERSHIP_NAME, SE_SECURITY_NAME}) {
        LUID wanted{};
        if (!LookupPrivilegeValueW(nullptr, name, &wanted)) {
            return false;
        }
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            const LUID& luid = privileges->Privileges[i].Luid;
            if (luid.LowPart == wanted.LowPart && luid.HighPart == wanted.HighPart) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool platform_keeps_token_integrity()
{
    unique_handle own;
    unique_handle copy;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, own.put()) ||
        !DuplicateTokenEx(own.get(), TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, nullptr, SecurityImpersonation,
                          TokenImpersonation, copy.put())) {
        return false;
    }
    BYTE low[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof(low);
    if (!CreateWellKnownSid(WinLowLabelSid, nullptr, low, &sid_size)) {
        return false;
    }
    TOKEN_MANDATORY_LABEL label{{low, SE_GROUP_INTEGRITY}};
    // The size covers the label structure plus the SID it points to.
    if (!SetTokenInformation(copy.get(), TokenIntegrityLevel, &label, sizeof(label) + GetLengthSid(low))) {
        return false;
    }
    return integrity_rid(copy.get()) == SECURITY_MANDATORY_LOW_RID;
}

bool thread_runs_limited()
{
    unique_handle token;
    // Opening as self reads the impersonated token; a thread that does not impersonate has no
    // token, and so is not limited.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put())) {
        return false;
    }
    if (!administrators_grant_nothing(token.get()) || !holds_no_file_access_privilege(token.get())) {
        return false;
    }
    // Probed once per process, on the first call.
    static const bool integrity_kept = platform_keeps_token_integrity();
    return !integrity_kept || integrity_rid(token.get()) <= SECURITY_MANDATORY_MEDIUM_RID;
}

} // namespace quen::um::executables::updater::test_support
