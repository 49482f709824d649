/*
 * Tests securing the installation folder. The built list and descriptor are read back entry by
 * entry. Wine keeps no file's owner or list, so most walks run with an applier that records or
 * counts what each entry is handed instead of calling the system. The link cases run only under
 * Wine, whose host makes the links. The record tests use a key of their own under the machine
 * hive, removed when the scope ends. They check when a walk writes the record, when a later walk
 * returns 0, and that a failed write is only a warning.
 */
#include "install/installation_folder_security.hpp"

#include "app/logger.hpp"
#include "platform/raise.hpp"
#include "platform/result_exception.hpp"
#include "platform/text_encoding.hpp"
#include "platform/unique_resource.hpp"
#include "testing/file_bytes.hpp"
#include "testing/host_link.hpp"
#include "testing/install/host_file_mode.hpp"
#include "testing/install/machine_key_test_support.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_folder.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// One expected list entry: the SID as text, converted when checked, and the exact access mask the
// entry must carry.
struct expected_entry {
    const wchar_t* sid;
    ACCESS_MASK mask;
};

// Wine keeps no access list on a folder, so the list is checked as built.
TEST(InstallationFolderSecurity, ListHoldsExactlyTheTwoInheritedEntriesInOrder)
{
    const auto dacl = build_installation_folder_dacl();
    const auto* acl = static_cast<ACL*>(dacl.get());
    ASSERT_NE(acl, nullptr);
    ACL_SIZE_INFORMATION size{};
    // GetAclInformation takes a non-const ACL, hence the const_cast. The count must be exactly 2,
    // so any extra entry fails here before the loop.
    ASSERT_TRUE(GetAclInformation(const_cast<ACL*>(acl), &size, sizeof(size), AclSizeInformation));
    ASSERT_EQ(size.AceCount, 2u);

    // Order matters: each entry is checked at its own index, the administrators' full access
    // first, then Everyone's read and execute.
    const expected_entry expected[] = {
        {L"S-1-5-32-544", GENERIC_ALL},
        {L"S-1-1-0", GENERIC_READ | GENERIC_EXECUTE},
    };
    for (DWORD i = 0; i < 2; ++i) {
        void* raw = nullptr;
        ASSERT_TRUE(GetAce(const_cast<ACL*>(acl), i, &raw));
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
        // Both inheritance flags are required, and no other flag may be set, so files and
        // sub-folders alike take the entry.
        EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << i;
        EXPECT_EQ(ace->Mask, expected[i].mask) << i;
        PSID sid = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(expected[i].sid, &sid));
        // The SID that ConvertStringSidToSidW allocates is freed with LocalFree when this holder
        // leaves scope at the end of each iteration.
        const unique_hlocal owner(sid);
        // An allowed entry stores its SID inline from SidStart, so that field's address is the SID
        // itself.
        EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&ace->SidStart), sid)) << i;
    }
}

TEST(InstallationFolderSecurity, FolderIsSecuredTwiceAndAMissingOneRaises)
{
    const test_support::temp_folder temp;
    // The second call runs on a folder the first already secured and must also succeed.
    EXPECT_NO_THROW(secure_installation_folder(temp.path().native()));
    EXPECT_NO_THROW(secure_installation_folder(temp.path().native()));

    try {
        // A missing folder must raise ResultException with the expected HRESULT, not a
        // filesystem_error and not a silent return.
        secure_installation_folder((temp.path() / L"missing").native());
        ADD_FAILURE() << "no error for a missing folder";
    } catch (const ResultException& failure) {
        EXPECT_EQ(failure.GetErrorCode(), static_cast<HRESULT>(0x80070002));
    }
}

// The walk must refuse a host link that stands where the folder should be, and apply nothing
// through it.
TEST(InstallationFolderSecurity, LinkInPlaceOfTheFolderIsRefused)
{
    if (!test_support::running_under_wine()) {
        GTEST_SKIP() << "the link is made by Wine's host";
    }
    const test_support::temp_folder temp;
    const auto target = temp.path() / L"elsewhere";
    fs::create_directory(target);
    const auto link = temp.path() / L"Tarvendo";
    test_support::make_host_symbolic_link(target, link);

    try {
        secure_installation_folder(link.native());
        ADD_FAILURE() << "a link was secured";
    } catch (const fs::filesystem_error& failure) {
        // Comparing what() with a freshly built filesystem_error checks both the operation name
        // and the path without depending on the library's message format.
        EXPECT_STREQ(failure.what(), fs::filesystem_error("secure_installation_folder", link, failure.code()).what());
        EXPECT_EQ(failure.code().value(), 4395);
    }
}

// Gives the SID as text, or "?" when conversion fails, so a failed read shows up as a mismatch in
// the expectations.
std::wstring sid_text(PSID sid)
{
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return L"?";
    }
    const unique_hlocal owned(text);
    // The wstring is built from text before owned frees the buffer, because locals are destroyed
    // only after the return value is made.
    return text;
}

// What one call of the applier was handed, read from the descriptor itself.
struct applied_security {
    // Empty when the descriptor has no owner or it cannot be read.
    std::wstring owner;
    bool protected_list = false;
    // 0 when no list is present, the list pointer is null, or its size cannot be read.
    DWORD entries = 0;
};

// Each part stays at its default (empty, false, 0) when its call fails, so a missing piece fails
// the test's comparisons instead of crashing.
applied_security read_descriptor(PSECURITY_DESCRIPTOR descriptor)
{
    applied_security seen;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr) {
        seen.owner = sid_text(owner);
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // The result goes unchecked; control stays 0 on failure, which reads as an unprotected list.
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    seen.protected_list = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    ACL_SIZE_INFORMATION size{};
    if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present && dacl != nullptr &&
        GetAclInformation(dacl, &size, sizeof(size), AclSizeInformation)) {
        seen.entries = size.AceCount;
    }
    return seen;
}

// Wine keeps no file's owner or list, so what the set-up hands the system for
// each entry is recorded instead: the folder, and everything that the user
// had put into it, gets the administrators as owner and the protected list.
TEST(InstallationFolderSecurity, FolderAndEverythingTheUserPutInItGetTheOwnerAndTheProtectedList)
{
    const test_support::temp_folder temp;
    const fs::path folder = temp.path() / L"Tarvendo";
    fs::create_directories(folder / L"runtime" / L"deeper");
    test_support::write_bytes(folder / L"tarvendo-updater.exe", "the user's own");
    test_support::write_bytes(folder / L"version.dll", "planted");
    test_support::write_bytes(folder / L"runtime" / L"tarvendo-driver-installer.exe", "the user's own");
    test_support::write_bytes(folder / L"runtime" / L"deeper" / L"x.txt", "planted");

    // Kept in call order, so the parent-before-child rule in the loop below can be checked.
    std::vector<std::pair<fs::path, applied_security>> applied;
    secure_installation_folder(folder.native(), [&](HANDLE entry, const fs::path& path,
                                                   installation_folder_security& security) {
        // The walk hands over the handle it opened itself; it must be valid.
        EXPECT_NE(entry, INVALID_HANDLE_VALUE);
        // Read during the call, while the security object that the walk owns is alive.
        applied.emplace_back(path, read_descriptor(security.descriptor()));
    });

    const std::set<fs::path> expected{folder,
                                      folder / L"tarvendo-updater.exe",
                                      folder / L"version.dll",
                                      folder / L"runtime",
                                      folder / L"runtime" / L"tarvendo-driver-installer.exe",
                                      folder / L"runtime" / L"deeper",
                                      folder / L"runtime" / L"deeper" / L"x.txt"};
    std::set<fs::path> seen;
    for (const auto& [path, security] : applied) {
        // A folder is secured before anything in it: once it is, nobody else
        // can add to it while its contents are walked.
        EXPECT_TRUE(path == folder || seen.count(path.parent_path()) == 1) << path.string();
        // insert fails for a path seen before, so each entry is handed over exactly once.
        EXPECT_TRUE(seen.insert(path).second) << path.string();
        EXPECT_EQ(security.owner, L"S-1-5-32-544") << path.string();
        EXPECT_TRUE(security.protected_list) << path.string();
        EXPECT_EQ(security.entries, 2u) << path.string();
    }
    // Set equality: no entry is missed and none outside the tree is added.
    EXPECT_EQ(seen, expected);
}

// Checks the descriptor directly, with no walk and no file involved.
TEST(InstallationFolderSecurity, DescriptorOwnsByTheAdministratorsAndProtectsTheTwoEntries)
{
    installation_folder_security security;
    const applied_security seen = read_descriptor(security.descriptor());
    EXPECT_EQ(seen.owner, L"S-1-5-32-544");
    EXPECT_TRUE(seen.protected_list);
    EXPECT_EQ(seen.entries, 2u);
    // Checks the structure too, since the descriptor is assembled from the object's own buffers.
    EXPECT_TRUE(IsValidSecurityDescriptor(security.descriptor()));
}

TEST(InstallationFolderSecurity, LinkInsideIsRefusedAndWhatItNamesIsLeftAlone)
{
    if (!test_support::running_under_wine()) {
        GTEST_SKIP() << "the link is made by Wine's host";
    }
    const test_support::temp_folder temp;
    const fs::path target = temp.path() / L"elsewhere";
    fs::create_directories(target);
    test_support::write_bytes(target / L"precious.txt", "someone else's");
    const fs::path folder = temp.path() / L"Tarvendo";
    fs::create_directories(folder);
    // "runtime" is a host link to a folder outside, which holds a file the walk must not touch.
    test_support::make_host_symbolic_link(target, folder / L"runtime");

    std::set<fs::path> applied;
    try {
        secure_installation_folder(folder.native(),
                                   [&](HANDLE, const fs::path& path, installation_folder_security&) {
                                       applied.insert(path);
                                   });
        ADD_FAILURE() << "a link inside was secured through";
    } catch (const fs::filesystem_error& failure) {
        EXPECT_EQ(failure.code().value(), 4395);
        // path1 names the link inside the folder, not the folder the link points at.
        EXPECT_EQ(failure.path1(), folder / L"runtime");
    }
    // Only the folder itself was handed over: it is secured before its listing is read, and
    // nothing is applied through the link.
    EXPECT_EQ(applied, std::set<fs::path>{folder});
}

// A record of the test's own under the machine's hive, gone with the scope.
class test_record {
public:
    // The record is built from key_, which is why key_ is declared first.
    test_record() : key_(test_support::own_machine_key_path(L"Secured")), record_(key_, L"S-1-5-21-1-2-3-1001") {}
    // Removes the key even when a test fails midway, so runs do not see each other's records.
    ~test_record() { test_support::remove_machine_key(key_); }
    test_record(const test_record&) = delete;
    test_record& operator=(const test_record&) = delete;

    const secured_folder_record& record() const noexcept { return record_; }
    const std::wstring& key() const noexcept { return key_; }

private:
    // Declared before record_ so it is initialised first; swapping the two fields would build the
    // record from an empty string.
    std::wstring key_;
    secured_folder_record record_;
};

// Even indices go into "runtime", odd ones into the folder, and "runtime" is made even for count
// 0. A walk secures count + 2 entries, the folder and "runtime" included: 400 files give 402, 6
// give 8.
void make_installed_files(const fs::path& folder, int count)
{
    fs::create_directories(folder / L"runtime");
    for (int i = 0; i < count; ++i) {
        test_support::write_bytes(folder / (i % 2 == 0 ? fs::path(L"runtime") : fs::path()) /
                                      (L"file-" + std::to_wstring(i) + L".dll"),
                                  "installed");
    }
}

// The applier of the tests counts what it is handed; the walk's own count
// must agree with it.
struct counting_applier {
    // How many times the walk called the applier.
    std::size_t calls = 0;
    security_applier applier()
    {
        // Captures this, so the counting_applier must outlive every call of the applier it
        // returns.
        return [this](HANDLE, const fs::path&, installation_folder_security&) { ++calls; };
    }
};

// A file that another program holds open without any sharing takes no part
// in the walk's open: the file is secured like the rest.
TEST(InstallationFolderSecurity, FileHeldWithoutSharingIsSecuredWithTheRest)
{
    const test_support::temp_folder temp;
    const fs::path folder = temp.path() / L"Tarvendo";
    make_installed_files(folder, 4);
    const fs::path held_path = folder / L"runtime" / L"file-0.dll";
    // Share mode 0 refuses any other open that needs read, write or delete access.
    const unique_hfile held(CreateFileW(held_path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    // The hold is real: an open for reading is refused.
    ASSERT_FALSE(unique_hfile(CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    std::set<fs::path> applied;
    const std::size_t secured = secure_installation_folder(
        folder.native(), [&](HANDLE, const fs::path& path, installation_folder_security&) { applied.insert(path); });
    EXPECT_EQ(applied.count(held_path), 1u);
    EXPECT_EQ(secured, 6u); // the folder, runtime and the four files
    // The count returned must match what the applier saw, with no entry counted twice.
    EXPECT_EQ(applied.size(), secured);
}

TEST(InstallationFolderSecurity, FolderSecuredWholeIsNotWalkedAgainUntilAnotherStandsInItsPlace)
{
    const test_support::temp_folder temp;
    const fs::path folder = temp.path() / L"Tarvendo";
    make_installed_files(folder, 400);
    const test_record record;

    counting_applier first;
    // 400 files plus the folder and "runtime" give 402.
    EXPECT_EQ(secure_installation_folder(folder.native(), first.applier(), record.record()), 402u);
    EXPECT_EQ(first.calls, 402u);
    // Only a complete walk leaves a record.
    ASSERT_TRUE(record.record().read());

    counting_applier again;
    // Same folder, recorded as secured: returns 0 without handing the applier anything.
    EXPECT_EQ(secure_installation_folder(folder.native(), again.applier(), record.record()), 0u);
    EXPECT_EQ(again.calls, 0u);

    // A folder put in the secured one's place, the old one kept aside so its
    // number cannot go to the new one.
    fs::rename(folder, temp.path() / L"aside");
    // Three files plus the folder and "runtime" give 5, walked in full.
    make_installed_files(folder, 3);
    counting_applier replaced;
    EXPECT_EQ(secure_installation_folder(folder.native(), replaced.applier(), record.record()), 5u);
    EXPECT_EQ(replaced.calls, 5u);
    counting_applier after;
    // The new folder is now the recorded one, so it is skipped.
    EXPECT_EQ(secure_installation_folder(folder.native(), after.applier(), record.record()), 0u);
}

TEST(InstallationFolderSecurity, WalkThatStopsHalfWayLeavesNoRecord)
{
    const test_support::temp_folder temp;
    const fs::path folder = temp.path() / L"Tarvendo";
    make_installed_files(folder, 6);
    const test_record record;

    std::size_t calls = 0;
    EXPECT_THROW(secure_installation_folder(folder.native(),
                                            [&](HANDLE, const fs::path&, installation_folder_security&) {
                                                if (++calls == 4) {
                                                    // Throws on the fourth entry; the exception leaves
                                                    // the walk before it finishes.
                                                    raise_win32(0x2f6b0d81c4e9a357, ERROR_ACCESS_DENIED);
                                                }
                                            },
                                            record.record()),
                 ResultException);
    // The stopped walk wrote nothing.
    EXPECT_FALSE(record.record().read());
    counting_applier next;
    // Six files plus two folders: the next walk starts over and secures all 8.
    EXPECT_EQ(secure_installation_folder(folder.native(), next.applier(), record.record()), 8u);
}

// The record's key must be as closed as the folder itself, since a later start relies on what it
// reads there.
TEST(InstallationFolderSecurity, RecordKeyIsOwnedByTheAdministratorsWithAProtectedList)
{
    const test_support::temp_folder temp;
    const test_record record;
    counting_applier walk;
    secure_installation_folder(temp.path().native(), walk.applier(), record.record());

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // For registry keys the name is given with the "MACHINE\" prefix for the local machine hive.
    ASSERT_EQ(GetNamedSecurityInfoW((L"MACHINE\\" + record.key()).c_str(), SE_REGISTRY_KEY,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    const unique_hlocal owned(descriptor);
    const applied_security seen = read_descriptor(descriptor);
    EXPECT_EQ(seen.owner, L"S-1-5-32-544");
    // The key carries three entries, unlike the folder's two.
    EXPECT_EQ(seen.entries, 3u);
    // Wine keeps a key's owner and list but not the list's protection.
    if (!test_support::running_under_wine()) {
        EXPECT_TRUE(seen.protected_list);
    }
}

// A record that cannot be written costs the next start a walk, no more: the
// walk goes through, a warning names the failure, and the next walk secures
// the folder again.
TEST(InstallationFolderSecurity, RecordThatCannotBeWrittenIsAWarningAndTheNextStartWalksAgain)
{
    const test_support::temp_folder temp;
    const fs::path folder = temp.path() / L"Tarvendo";
    make_installed_files(folder, 4);
    // A volatile key refuses a lasting key beneath it, so the first case's record cannot be
    // written.
    const test_support::volatile_machine_key refusing(test_support::own_machine_key_path(L"Volatile"));
    struct unwritable {
        const char* what;
        secured_folder_record record;
        std::string failure; // the site in decimal and the code
    };
    // The second case names no user, so no record can be written for it.
    const unwritable cases[] = {
        {"a key below one that takes no lasting key",
         secured_folder_record(refusing.path() + L"\\Secured installation folders", L"S-1-5-21-1-2-3-1001"),
         std::to_string(0xa3f1d6093e7b4c25ULL) + " (0X800703FD)"},
        {"no user to name the mark by", secured_folder_record(test_support::own_machine_key_path(L"Secured"), L""),
         std::to_string(0x5e0c2a7b91d4f368ULL) + " (0X80070525)"},
    };
    const std::string warning = "warning: The secured installation folder is not recorded; the next start secures it again: ";
    for (const unwritable& record : cases) {
        SCOPED_TRACE(record.what);
        // A fresh capture for each case, so each case sees only its own two starts' lines.
        const test_support::log_capture log(get_logger(updater_logger_name));
        // Each of the two starts walks all 6 entries (4 files, the folder and "runtime"): a record
        // that was never written skips nothing.
        for (int start = 1; start <= 2; ++start) {
            counting_applier walk;
            EXPECT_EQ(secure_installation_folder(folder.native(), walk.applier(), record.record), 6u) << start;
            EXPECT_EQ(walk.calls, 6u) << start;
        }
        EXPECT_FALSE(record.record.read());
        const auto lines = log.lines();
        // Exactly one warning per start, and nothing else logged.
        ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
        for (const std::string& line : lines) {
            // rfind with position 0 is a starts-with test.
            EXPECT_EQ(line.rfind(warning, 0), 0u) << line;
            EXPECT_NE(line.find(record.failure), std::string::npos) << line;
        }
    }
}

// Gives the owner and list as SDDL text, or "?" if either read fails, so a file's state can be
// compared before and after the walk.
std::wstring security_text(const fs::path& path)
{
    constexpr SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, wanted, nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return L"?";
    }
    const unique_hlocal owned(descriptor);
    wchar_t* text = nullptr;
    // The SDDL text is LocalFree'd through owned_text once the wstring is built.
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, wanted, &text, nullptr)) {
        return L"?";
    }
    const unique_hlocal owned_text(text);
    return text;
}

// How a file stands: its owner and list as read back, and under Wine, which
// keeps what a file's list grants in its mode on the host, that mode.
struct file_standing {
    // The owner and list as SDDL text.
    std::wstring security;
    // Empty off Wine, so the comparison there rests on the security text alone.
    std::string host_mode;
    // Two standings are equal only when both fields match.
    bool operator==(const file_standing&) const = default;
};

file_standing standing_of(const fs::path& path)
{
    return {security_text(path), test_support::running_under_wine() ? test_support::host_file_mode(path) : ""};
}

// Found by Google Test through argument-dependent lookup, so a failed comparison prints the
// standing readably.
void PrintTo(const file_standing& standing, std::ostream* out)
{
    *out << to_utf8(standing.security) << " mode " << standing.host_mode;
}

// Before the first elevated start a program of the user gave a file outside
// the installation a second name inside it. The walk passes over that name
// with a warning: the file outside keeps its owner and list, the rest of the
// folder is secured, and no record is written, so the next start looks again.
TEST(InstallationFolderSecurity, FileWithAnotherNameIsPassedOverAndTheRestIsSecured)
{
    const test_support::temp_folder temp;
    // The victim file lies outside the installation folder; only its second name lies inside.
    const fs::path outside = test_support::write_bytes(temp.path() / L"victim" / L"secret.txt", "someone else's");
    const fs::path folder = temp.path() / L"Tarvendo";
    const std::vector<fs::path> rest{
        test_support::write_bytes(folder / L"tarvendo-updater.exe", "the user's own"),
        test_support::write_bytes(folder / L"runtime" / L"tarvendo-anti-cheat.exe", "the user's own"),
    };
    const fs::path linked = folder / L"runtime" / L"hl.bin";
    // A hard link, so the walk meets the outside file under a name inside the folder.
    test_support::make_hard_link(outside, linked);
    std::map<fs::path, file_standing> before;
    for (const fs::path& file : {outside, rest[0], rest[1]}) {
        if (test_support::running_under_wine()) {
            // Under Wine the mode is set first, so any change the walk makes through that name
            // shows in the host mode.
            test_support::set_host_file_mode(file, "600");
        }
        before[file] = standing_of(file);
    }
    const test_record record;
    const test_support::log_capture log(get_logger(updater_logger_name));

    // The folder, "runtime" and the two files of the user's own.
    EXPECT_EQ(secure_installation_folder(folder.native(), record.record()), 4u);

    // The file behind the second name keeps its security, its mode and (below) its bytes.
    EXPECT_EQ(standing_of(outside), before[outside]);
    for (const fs::path& file : rest) {
        // Each of the user's own files must have changed.
        EXPECT_NE(standing_of(file), before[file]) << file.string();
    }
    EXPECT_EQ(test_support::file_bytes(outside), "someone else's");
    // The only line logged is the warning that names the linked path.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"warning: Not securing " + to_utf8(linked.native()) + ": it has another name"});
    // A walk that passed over a file writes no record.
    EXPECT_FALSE(record.record().read());
}

} // namespace
} // namespace quen::um::executables::updater
