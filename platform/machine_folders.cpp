/*
 * Collects the machine's folder paths from the system Windows folder and from HKEY_LOCAL_MACHINE
 * values, always in the 64-bit registry view. Values are read unexpanded. %SystemDrive%,
 * %SystemRoot% and %windir% are then filled in from the Windows folder, not from the process
 * environment. read_machine_folder_records walks the ProfileList subkeys and matches each against
 * own_sid_text() to tell this account's profile from the others.
 */
#include "platform/machine_folders.hpp"

#include "platform/own_sid.hpp"

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <sddl.h>

#include <array>
#include <optional>
#include <vector>

namespace quen::um::executables::updater {
namespace {

constexpr const wchar_t* profile_list_key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr const wchar_t* current_version_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr std::array program_files_values{L"ProgramFilesDir",     L"ProgramFilesDir (x86)", L"ProgramW6432Dir",
                                          L"CommonFilesDir",      L"CommonFilesDir (x86)",  L"CommonW6432Dir"};

std::wstring system_windows_folder()
{
    std::array<wchar_t, MAX_PATH + 1> buffer{};
    const UINT length = GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    // A return of 0 is a failure. A return at or above the buffer size is the size needed, so a
    // folder too long to fit yields an empty string, never a cut one.
    if (length == 0 || length >= buffer.size()) {
        return {};
    }
    return std::wstring(buffer.data(), length);
}

bool starts_with_ignoring_case(std::wstring_view text, std::wstring_view prefix)
{
    // Only the first prefix-length characters are compared, ordinally and ignoring case. The size
    // check keeps that comparison within text.
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// The machine's values name its folders through %SystemDrive% and
// %SystemRoot%. Those are taken from the system's own Windows folder, not
// from this process's environment, which the user's settings make.
std::wstring expand_system_variables(const std::wstring& text, const std::wstring& windows)
{
    // The drive is the first two characters, so "C:\Windows" gives "C:". Anything shorter is
    // returned unexpanded.
    if (windows.size() < 2) {
        return text;
    }
    const std::wstring drive = windows.substr(0, 2);
    const std::array<std::pair<std::wstring_view, const std::wstring*>, 3> variables{
        {{L"%SystemDrive%", &drive}, {L"%SystemRoot%", &windows}, {L"%windir%", &windows}}};
    std::wstring expanded;
    // The text is scanned once, and inserted values are not rescanned. For example,
    // "%SystemDrive%\ProgramData" with "C:\Windows" becomes "C:\ProgramData". An unknown name such
    // as "%ProgramFiles%" is copied unchanged, one character at a time.
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [name, value] : variables) {
            if (starts_with_ignoring_case(std::wstring_view(text).substr(at), name)) {
                expanded += *value;
                at += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            expanded += text[at++];
        }
    }
    return expanded;
}

std::optional<std::wstring> read_machine_string(const wchar_t* key, const wchar_t* value)
{
    // RRF_NOEXPAND keeps the variables in place so that expand_system_variables fills them.
    // RRF_SUBKEY_WOW6464KEY reads the 64-bit view even from a 32-bit build.
    constexpr DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY;
    DWORD size = 0;
    // The first call only asks for the size in bytes. A zero size is treated as no value.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, flags, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
        return std::nullopt;
    }
    // One spare character beyond the reported size. If the value grows between the two calls, the
    // second call fails and nothing is returned.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, flags, nullptr, buffer.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The string stops at the first null, and an empty result counts as missing.
    std::wstring text(buffer.data());
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

std::vector<std::wstring> profile_sids()
{
    unique_hkey list;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, profile_list_key, 0, KEY_READ | KEY_WOW64_64KEY, list.put()) !=
        ERROR_SUCCESS) {
        return {};
    }
    std::vector<std::wstring> sids;
    // The index advances on any status, so a subkey that cannot be read, such as one whose name
    // does not fit 256 characters, is skipped. Only ERROR_NO_MORE_ITEMS ends the loop.
    for (DWORD index = 0;; ++index) {
        std::array<wchar_t, 256> name{};
        DWORD length = static_cast<DWORD>(name.size());
        const LSTATUS status = RegEnumKeyExW(list.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status == ERROR_SUCCESS) {
            sids.emplace_back(name.data(), length);
        }
    }
    return sids;
}

} // namespace

machine_folder_records read_machine_folder_records()
{
    machine_folder_records records;
    const std::wstring windows = system_windows_folder();
    const auto add_folder = [&](std::optional<std::wstring> folder) {
        if (folder && !folder->empty()) {
            records.machine_folders.push_back(expand_system_variables(*folder, windows));
        }
    };
    // The Windows folder comes first. add_folder drops it when it is empty because it could not be
    // read.
    add_folder(windows);
    add_folder(read_machine_string(profile_list_key, L"ProgramData"));
    for (const wchar_t* value : program_files_values) {
        add_folder(read_machine_string(current_version_key, value));
    }

    // A missing ProfilesDirectory leaves an empty string, since expanding empty text returns it
    // unchanged.
    records.profiles_folder =
        expand_system_variables(read_machine_string(profile_list_key, L"ProfilesDirectory").value_or(L""), windows);
    const std::wstring own_sid = own_sid_text();
    for (const std::wstring& sid : profile_sids()) {
        const std::wstring key = std::wstring(profile_list_key) + L"\\" + sid;
        // A subkey without ProfileImagePath is left out of both the own and the other profiles.
        const auto profile = read_machine_string(key.c_str(), L"ProfileImagePath");
        if (!profile) {
            continue;
        }
        std::wstring folder = expand_system_variables(*profile, windows);
        // With no SID of its own, every profile goes to other_profiles. The SIDs are compared
        // ordinally, ignoring case; -1 means null-terminated.
        if (!own_sid.empty() && CompareStringOrdinal(sid.c_str(), -1, own_sid.c_str(), -1, TRUE) == CSTR_EQUAL) {
            records.own_profile = std::move(folder);
        } else {
            records.other_profiles.push_back(std::move(folder));
        }
    }
    return records;
}

} // namespace quen::um::executables::updater
