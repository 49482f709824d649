/*
 * Points one per-user shell folder value in HKCU elsewhere for the life of an object. The
 * constructor saves the raw value and writes the new folder. The destructor writes the saved text
 * back, or deletes the value when there was none. own_profile_folder takes the profile from the
 * machine's folder records.
 */
#include "testing/user_shell_folder.hpp"

#include "platform/machine_folders.hpp"

#include <windows.h>

#include <stdexcept>
#include <vector>

namespace quen::um::executables::updater::test_support {
namespace {

constexpr const wchar_t* shell_folders_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::optional<std::wstring> read_raw(const std::wstring& name)
{
    DWORD size = 0;
    // RRF_NOEXPAND keeps %VARIABLES% unexpanded, so the text restored later is the text that was
    // stored.
    constexpr DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    if (RegGetValueW(HKEY_CURRENT_USER, shell_folders_key, name.c_str(), flags, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The first call only gives the size in bytes; the extra wide character keeps room for a
    // terminator.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, shell_folders_key, name.c_str(), flags, nullptr, buffer.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Building from the buffer stops at the first null, so no terminator ends up in the returned
    // text.
    return std::wstring(buffer.data());
}

void write_raw(const std::wstring& name, const std::wstring& text)
{
    if (RegSetKeyValueW(HKEY_CURRENT_USER, shell_folders_key, name.c_str(), REG_EXPAND_SZ, text.c_str(),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot redirect a shell folder");
    }
}

} // namespace

redirected_shell_folder::redirected_shell_folder(std::wstring value_name, const std::filesystem::path& folder)
    : value_name_(std::move(value_name)), previous_(read_raw(value_name_))
{
    write_raw(value_name_, folder.native());
}

redirected_shell_folder::~redirected_shell_folder()
{
    if (previous_) {
        try {
            // Failures are swallowed here because an exception leaving a destructor would end the
            // program.
            write_raw(value_name_, *previous_);
        } catch (...) {
        }
    } else {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, shell_folders_key, value_name_.c_str());
    }
}

std::filesystem::path own_profile_folder()
{
    return read_machine_folder_records().own_profile;
}

} // namespace quen::um::executables::updater::test_support
