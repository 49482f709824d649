#include "install/machine_keys_removal.hpp"

#include "testing/case_name.hpp"
#include "testing/install/machine_key_test_support.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace quen::um::executables::updater {
namespace {

using test_support::machine_key_exists;

constexpr const wchar_t* own_sid = L"S-1-5-21-1-2-3-1001";
constexpr const wchar_t* other_sid = L"S-1-5-21-1-2-3-1002";

// The product's keys on the machine as a test's own: the product key, with
// the record of the secured folders and the commit records' secret below it.
struct own_keys {
    const std::wstring product = test_support::own_machine_key_path(L"Machine");
    const std::wstring record_key = product + L"\\Secured installation folders";
    const std::wstring secret = product + L"\\Commit records";

    own_keys() = default;
    ~own_keys() { test_support::remove_machine_key(product); }
    own_keys(const own_keys&) = delete;
    own_keys& operator=(const own_keys&) = delete;

    bool has_mark(const wchar_t* sid) const { return secured_folder_record(record_key, sid).read().has_value(); }
};

struct removal_case : test_support::named_case {
    // What stands before the uninstall.
    bool own_mark;
    bool other_mark;
    bool secret;
    bool product_holds_more;
    // What stands after it.
    bool record_stays;
    bool secret_stays;
    bool product_stays;
};

class MachineKeysRemoval : public testing::TestWithParam<removal_case> {};

// This user's mark always goes; the keys that every installation on the
// machine shares go only with the last user's mark, and the product's key
// only when nothing else is left in it.
TEST_P(MachineKeysRemoval, RemovesThisUsersMarkAndTheSharedKeysWithTheLastOne)
{
    const removal_case& row = GetParam();
    const own_keys keys;
    const secured_folder_mark mark{7, 42, false};
    if (row.own_mark) {
        secured_folder_record(keys.record_key, own_sid).write(mark);
    }
    if (row.other_mark) {
        secured_folder_record(keys.record_key, other_sid).write(mark);
    }
    if (row.secret) {
        test_support::write_machine_value(keys.secret, L"Record key");
    }
    if (row.product_holds_more) {
        test_support::write_machine_value(keys.product + L"\\Another program", L"setting");
    }

    remove_machine_keys(secured_folder_record(keys.record_key, own_sid), {keys.product, keys.secret});

    EXPECT_FALSE(keys.has_mark(own_sid));
    EXPECT_EQ(keys.has_mark(other_sid), row.other_mark);
    EXPECT_EQ(machine_key_exists(keys.record_key), row.record_stays);
    EXPECT_EQ(machine_key_exists(keys.secret), row.secret_stays);
    EXPECT_EQ(machine_key_exists(keys.product), row.product_stays);
    if (row.product_holds_more) {
        EXPECT_TRUE(machine_key_exists(keys.product + L"\\Another program"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, MachineKeysRemoval,
    testing::Values(
        //           name                       own    other  secret more   record secret product
        removal_case{"OnlyThisUsersMark",        true,  false, true,  false, false, false, false},
        removal_case{"AnotherUsersMarkIsLeft",   true,  true,  true,  false, true,  true,  true},
        removal_case{"AnotherUsersMarkAlone",    false, true,  true,  false, true,  true,  true},
        removal_case{"TheProductKeyHoldsMore",   true,  false, true,  true,  false, false, true},
        removal_case{"NoMarkWasEverWritten",     false, false, true,  false, false, false, false},
        removal_case{"NothingStandsThere",       false, false, false, false, false, false, false}),
    test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
