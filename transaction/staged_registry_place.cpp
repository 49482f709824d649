/*
 * Turns a parent key handle and a sub-key into one of the commit record's roots plus a path below
 * it, so that a later process can open the same key again. The three roots the record knows map
 * straight to their predefined keys, and every other predefined key is refused. Any other handle
 * is asked for its kernel name through NtQueryKey. That name is then matched, in any letter case,
 * against the machine hive or the current user's hive found by SID. Each failure returns no place
 * and leaves its reason as the thread's last error.
 */
#include "transaction/staged_registry_place.hpp"

#include "platform/own_sid.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quen::um::executables::updater {
namespace {

// KEY_NAME_INFORMATION of NtQueryKey, which MinGW's user-mode headers lack.
constexpr int key_name_information = 3;
using nt_query_key_function = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr LONG status_buffer_too_small = static_cast<LONG>(0xC0000023);
constexpr LONG status_buffer_overflow = static_cast<LONG>(0x80000005);

// The key's full name in the registry's own namespace ("\REGISTRY\...").
std::optional<std::wstring> registry_name_of(HKEY key)
{
    // Looked up once per process; when ntdll has no such export, every call fails with
    // ERROR_NOT_SUPPORTED.
    static const auto query = reinterpret_cast<nt_query_key_function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    if (query == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return std::nullopt;
    }
    std::vector<BYTE> buffer(512);
    // At most four queries are made. A buffer-too-small status grows the buffer to the larger of
    // the reported need plus one character and double the size: with 512 bytes and 1500 needed,
    // the next try uses 1502. If all four tries fail this way, the call ends in
    // ERROR_INVALID_DATA.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(key, key_name_information, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == status_buffer_too_small || status == status_buffer_overflow) {
            buffer.resize(std::max<std::size_t>(needed + sizeof(wchar_t), buffer.size() * 2));
            continue;
        }
        if (status < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return std::nullopt;
        }
        ULONG length = 0;
        std::memcpy(&length, buffer.data(), sizeof(length));
        // The buffer starts with the name's byte length, and the name has no terminator. A length
        // that runs past the bytes actually held is treated as invalid data.
        if (length > buffer.size() - sizeof(ULONG)) {
            break;
        }
        // The length is in bytes, so 20 bytes give a name of 10 characters.
        return std::wstring(reinterpret_cast<const wchar_t*>(buffer.data() + sizeof(ULONG)), length / sizeof(wchar_t));
    }
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
}

// The rest of `name` after `prefix` and its separator, when it begins with it
// in any letter case: the registry's names are not case-sensitive.
std::optional<std::wstring> below(const std::wstring& name, const std::wstring& prefix)
{
    if (name.size() < prefix.size() ||
        CompareStringOrdinal(name.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                             static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL) {
        return std::nullopt;
    }
    if (name.size() == prefix.size()) {
        return std::wstring();
    }
    // This separator check keeps a prefix such as \REGISTRY\MACHINE from matching a longer sibling
    // name like \REGISTRY\MACHINEX.
    if (name[prefix.size()] != L'\\') {
        return std::nullopt;
    }
    return name.substr(prefix.size() + 1);
}

// Only the ends of sub_key lose their backslashes; doubled ones inside it stay. The separator is
// added only when both parts have text: "SOFTWARE" joined with "\App\" gives "SOFTWARE\App".
std::wstring joined(std::wstring path, std::wstring_view sub_key)
{
    while (!sub_key.empty() && sub_key.front() == L'\\') {
        sub_key.remove_prefix(1);
    }
    while (!sub_key.empty() && sub_key.back() == L'\\') {
        sub_key.remove_suffix(1);
    }
    if (!path.empty() && !sub_key.empty()) {
        path += L'\\';
    }
    path += sub_key;
    return path;
}

std::optional<registry_place> refused()
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return std::nullopt;
}

} // namespace

HKEY root_key_of(commit_record_root root) noexcept
{
    switch (root) {
    case commit_record_root::local_machine:
        return HKEY_LOCAL_MACHINE;
    case commit_record_root::classes_root:
        return HKEY_CLASSES_ROOT;
    case commit_record_root::current_user:
        break;
    }
    // Falls through to the current user for its own case and for any value the switch does not
    // name.
    return HKEY_CURRENT_USER;
}

std::optional<registry_place> registry_place_of(HKEY parent, std::wstring_view sub_key)
{
    for (const auto root : {commit_record_root::current_user, commit_record_root::local_machine,
                            commit_record_root::classes_root}) {
        if (parent == root_key_of(root)) {
            return registry_place{root, joined({}, sub_key)};
        }
    }
    // These handles are refused without asking NtQueryKey about them.
    for (HKEY other : {HKEY_USERS, HKEY_PERFORMANCE_DATA, HKEY_PERFORMANCE_TEXT, HKEY_PERFORMANCE_NLSTEXT,
                       HKEY_CURRENT_CONFIG, HKEY_DYN_DATA, HKEY_CURRENT_USER_LOCAL_SETTINGS}) {
        if (parent == other) {
            return refused();
        }
    }
    const auto name = registry_name_of(parent);
    if (!name) {
        return std::nullopt;
    }
    if (auto rest = below(*name, L"\\REGISTRY\\MACHINE")) {
        return registry_place{commit_record_root::local_machine, joined(std::move(*rest), sub_key)};
    }
    // With no SID text, no key from a user hive can match, so it is refused. The same happens to a
    // name that only begins with the SID and continues with other characters.
    const std::wstring sid = own_sid_text();
    if (!sid.empty()) {
        if (auto rest = below(*name, L"\\REGISTRY\\USER\\" + sid)) {
            return registry_place{commit_record_root::current_user, joined(std::move(*rest), sub_key)};
        }
    }
    return refused();
}

} // namespace quen::um::executables::updater
