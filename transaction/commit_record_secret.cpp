#include "transaction/commit_record_secret.hpp"

#include "branding/product_names.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <winternl.h>
#include <sddl.h>
#include <sodium.h>

namespace quen::um::executables::updater {
namespace {

constexpr REGSAM view = KEY_WOW64_64KEY;
// Owned by the Administrators; SYSTEM and the Administrators alone, and
// nothing inherited from the key above, which every user can read.
constexpr wchar_t secret_key_security[] = L"O:BAD:P(A;;KA;;;SY)(A;;KA;;;BA)";
// How long a process that finds the key made by another waits for its value.
constexpr int value_waits = 20;
constexpr DWORD value_wait_ms = 25;

bool is_administrators_or_system(PSID sid) noexcept
{
    return sid != nullptr && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid));
}

// Only administrators and SYSTEM may ever have changed the key: its owner is
// one of them, and every entry of its list that grants anything (inherited
// ones too) grants it to them. Denials may stand; they give nobody more. The
// list's protection is not asked for: Wine keeps no such flag on a key, and
// the entries read now are what decides who can reach it.
bool stands_as_made(HKEY key) noexcept
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const unique_hlocal owned(descriptor);
    if (!is_administrators_or_system(owner) || dacl == nullptr) {
        return false;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            return false;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            continue;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return false;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (!is_administrators_or_system(reinterpret_cast<PSID>(&allowed->SidStart))) {
            return false;
        }
    }
    return true;
}

std::optional<commit_secret> value_of(HKEY key)
{
    commit_secret secret{};
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(secret.size());
    if (RegQueryValueExW(key, commit_secret_value_name, nullptr, &type, secret.data(), &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size != secret.size()) {
        return std::nullopt;
    }
    return secret;
}

} // namespace

commit_secret_store::commit_secret_store() : commit_secret_store(commit_secret_key_path) {}

commit_secret_store::commit_secret_store(std::wstring key_path) : key_path_(std::move(key_path)) {}

std::optional<commit_secret> commit_secret_store::read() const
{
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path_.c_str(), 0, KEY_QUERY_VALUE | READ_CONTROL | view, key.put()) !=
            ERROR_SUCCESS ||
        !stands_as_made(key.get())) {
        return std::nullopt;
    }
    return value_of(key.get());
}

std::optional<commit_secret> commit_secret_store::read_or_make() const
{
    if (auto secret = read()) {
        return secret;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(secret_key_security, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return std::nullopt;
    }
    const unique_hlocal owned_descriptor(descriptor);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
        !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) {
        return std::nullopt;
    }
    const auto secure = [owner, dacl](HKEY key) {
        return SetSecurityInfo(key, SE_REGISTRY_KEY,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                   PROTECTED_DACL_SECURITY_INFORMATION,
                               owner, nullptr, dacl, nullptr);
    };
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    constexpr REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE | READ_CONTROL | WRITE_DAC | WRITE_OWNER | view;
    unique_hkey key;
    DWORD disposition = 0;
    LSTATUS created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      access, &attributes, key.put(), &disposition);
    bool shut_out = false;
    if (created == ERROR_ACCESS_DENIED) {
        // A key whose list shuts the administrators out still lets its
        // owner, or an administrator taking it over, set the list again.
        shut_out = true;
        unique_hkey shut;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path_.c_str(), 0, WRITE_DAC | WRITE_OWNER | view, shut.put()) ==
                ERROR_SUCCESS &&
            secure(shut.get()) == ERROR_SUCCESS) {
            created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      access, &attributes, key.put(), &disposition);
        }
    }
    if (created != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(created));
        return std::nullopt;
    }
    // Another elevated process may have made the key a moment ago and be
    // about to give it its list and its value: taking that value keeps the
    // records of both processes provable. Only a key that stays short of
    // either for longer is made anew.
    if (disposition == REG_OPENED_EXISTING_KEY && !shut_out) {
        for (int wait = 0; wait < value_waits; ++wait) {
            if (stands_as_made(key.get())) {
                if (auto secret = value_of(key.get())) {
                    return secret;
                }
            }
            Sleep(value_wait_ms);
        }
    }
    // Made with its security, but the list is set again all the same: Wine
    // keeps another one than the one given at the creation.
    const DWORD secured = secure(key.get());
    if (secured != ERROR_SUCCESS) {
        SetLastError(secured);
        return std::nullopt;
    }
    commit_secret secret{};
    const NTSTATUS random = BCryptGenRandom(nullptr, secret.data(), static_cast<ULONG>(secret.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (random < 0) {
        SetLastError(RtlNtStatusToDosError(random));
        return std::nullopt;
    }
    const LSTATUS written = RegSetValueExW(key.get(), commit_secret_value_name, 0, REG_BINARY, secret.data(),
                                           static_cast<DWORD>(secret.size()));
    sodium_memzero(secret.data(), secret.size());
    if (written != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(written));
        return std::nullopt;
    }
    // Read back: of two processes that made it at once, the one written last
    // is the one that both use from now on.
    return read();
}

} // namespace quen::um::executables::updater
