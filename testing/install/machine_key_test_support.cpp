/*
 * Makes, probes and removes keys below HKEY_LOCAL_MACHINE, always in the 64-bit registry view.
 * create_key backs both write_machine_value and volatile_machine_key. volatile_machine_key first
 * clears its path, makes the parent lasting and makes the key volatile, then proves it volatile by
 * trying to make a lasting child.
 */
#include "testing/install/machine_key_test_support.hpp"

#include "platform/unique_resource.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

namespace quen::um::executables::updater::test_support {
namespace {

std::atomic<int> keys_made{0};

// Creates the key and any missing keys on its way, or opens it whatever the options when it
// already exists; the caller owns the returned handle.
HKEY create_key(const std::wstring& path, DWORD options)
{
    HKEY key = nullptr;
    const LSTATUS created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, options,
                                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (created != ERROR_SUCCESS) {
        throw std::runtime_error("RegCreateKeyExW failed with " + std::to_string(created));
    }
    return key;
}

} // namespace

std::wstring own_machine_key_path(const std::wstring& what)
{
    return L"SOFTWARE\\Tarvendo-Labs-Tests\\" + what + L" " + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++keys_made);
}

void remove_machine_key(const std::wstring& path)
{
    // The tree call empties the key but leaves the key itself.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
}

bool machine_key_exists(const std::wstring& path)
{
    unique_hkey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) ==
           ERROR_SUCCESS;
}

void write_machine_value(const std::wstring& path, const std::wstring& name)
{
    const unique_hkey key(create_key(path, REG_OPTION_NON_VOLATILE));
    const DWORD value = 1;
    const LSTATUS written =
        RegSetValueExW(key.get(), name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    if (written != ERROR_SUCCESS) {
        throw std::runtime_error("RegSetValueExW failed with " + std::to_string(written));
    }
}

volatile_machine_key::volatile_machine_key(std::wstring path) : path_(std::move(path))
{
    // Cleared first because the create below would simply open a lasting key left at the path by
    // an earlier run.
    remove_machine_key(path_);
    // The keys on the way are made lasting first: the create would make them
    // volatile too, and refuse every lasting key of other tests below them.
    const std::size_t last = path_.rfind(L'\\');
    if (last != std::wstring::npos) {
        // The handle closes at once, since only the parent's creation matters; a path with no
        // backslash sits right under HKLM and needs no parent.
        const unique_hkey parent(create_key(path_.substr(0, last), REG_OPTION_NON_VOLATILE));
    }
    const unique_hkey key(create_key(path_, REG_OPTION_VOLATILE));
    // A lasting key made at the path meanwhile would be opened instead.
    unique_hkey probe;
    const LSTATUS refused = RegCreateKeyExW(key.get(), L"probe", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_READ | KEY_WOW64_64KEY, nullptr, probe.put(), nullptr);
    // Any other result, success included, means the key is lasting; removing the tree also takes
    // away a probe that was made.
    if (refused != ERROR_CHILD_MUST_BE_VOLATILE) {
        remove_machine_key(path_);
        throw std::runtime_error("the key below the volatile one was not refused: " + std::to_string(refused));
    }
}

volatile_machine_key::~volatile_machine_key()
{
    remove_machine_key(path_);
}

} // namespace quen::um::executables::updater::test_support
