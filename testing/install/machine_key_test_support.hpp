#pragma once
// Keys under HKEY_LOCAL_MACHINE that the tests of the secured folders' record
// and of the uninstall make and remove: the product's own, or one of a
// test's own, and one that refuses every lasting key below it.

#include <windows.h>

#include <string>

namespace quen::um::executables::updater::test_support {

// A key of the test's own below HKLM\SOFTWARE\Tarvendo-Labs-Tests, a new name
// on every call, so that tests of several programs never share one.
std::wstring own_machine_key_path(const std::wstring& what);

// Removes the key with everything below it; a key that is not there is none.
void remove_machine_key(const std::wstring& path);

// Whether the key is there, in the 64-bit view.
bool machine_key_exists(const std::wstring& path);

// Makes the key (and the keys on its way) and writes a binary value of four
// bytes into it; raises when the system refuses.
void write_machine_value(const std::wstring& path, const std::wstring& name);

// A key made volatile in place of whatever stood at its path, removed with
// everything below it when the scope ends. The system makes no lasting key
// below a volatile one (ERROR_CHILD_MUST_BE_VOLATILE): a test's way to a
// machine key that cannot be written.
class volatile_machine_key {
public:
    explicit volatile_machine_key(std::wstring path);
    ~volatile_machine_key();
    volatile_machine_key(const volatile_machine_key&) = delete;
    volatile_machine_key& operator=(const volatile_machine_key&) = delete;

    const std::wstring& path() const noexcept { return path_; }

private:
    std::wstring path_;
};

} // namespace quen::um::executables::updater::test_support
