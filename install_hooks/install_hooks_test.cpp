/*
 * Exercises the hooks that run while an update's transaction is open: the uninstall entry and the
 * desktop shortcut written after the launcher and updater, the migration of a previous
 * installation folder, and the copy of the legacy client, including its fallback outside the
 * transaction. Each test writes files through a transaction as the update's reader does, calls a
 * hook, then commits or drops the transaction. It then inspects the registry, the files and the
 * captured updater log. Substitute backends forward to the staged backend but refuse or break one
 * operation, to reach the fallback and the error paths.
 */
#include "install_hooks/install_hooks.hpp"

#include "app/installation_paths.hpp"
#include "branding/company.hpp"
#include "install_hooks/install_location.hpp"
#include "install_hooks/legacy_folder.hpp"
#include "install_hooks/uninstall_entry.hpp"
#include "platform/com_ptr.hpp"
#include "platform/opened_folder.hpp"
#include "platform/result_exception.hpp"
#include "transaction/transaction_backend.hpp"
#include "testing/file_bytes.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/transaction/forwarding_transaction_backend.hpp"
#include "testing/host_link.hpp"
#include "testing/product_keys.hpp"
#include "testing/temp_folder.hpp"
#include "testing/unix_program.hpp"
#include "app/logger.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <array>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

using test_support::file_bytes;
using test_support::write_bytes;

std::wstring registry_text(const wchar_t* key, const wchar_t* value)
{
    std::array<wchar_t, 1024> buffer{};
    DWORD size = sizeof(buffer);
    // A value that is absent, is not REG_SZ or is longer than the 1024-character buffer reads as
    // "<missing>", so a test can compare absence as plain text.
    if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    return buffer.data();
}

void set_registry_text(const wchar_t* key, const wchar_t* value, const std::wstring& text)
{
    // The size is in bytes and counts the terminating null: (size + 1) * 2.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, value, REG_SZ, text.c_str(),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// A backend that refuses the transacted copy as a volume without transactions
// would, and does everything else as the staged backend does.
class copy_refusing_backend : public test_support::forwarding_transaction_backend {
public:
    copy_refusing_backend() : forwarding_transaction_backend(make_staged_transaction_backend({})) {}
    // 6832 is 0x1AB0, so HRESULT_FROM_WIN32 of it is 0x80071AB0, the value copy_legacy_client
    // compares against before it copies outside the transaction.
    bool copy_file_into(const fs::path&, const opened_folder&, std::wstring_view) override
    {
        SetLastError(6832); // ERROR_TRANSACTIONAL_OPEN_NOT_ALLOWED
        return false;
    }
};

// The same refusal, and the launcher handed back on a handle that cannot be
// read: the copy outside the transaction fails at its first read.
class unreadable_source_backend final : public copy_refusing_backend {
public:
    unique_hfile open_file_for_reading(const fs::path& path) override
    {
        const unique_hfile readable = inner().open_file_for_reading(path);
        HANDLE attributes_only = INVALID_HANDLE_VALUE;
        // The duplicate keeps only FILE_READ_ATTRIBUTES, so a ReadFile on it fails with access
        // denied. The readable original is closed when `readable` leaves scope. A failed open or
        // duplicate gives an empty handle.
        if (!readable || !DuplicateHandle(GetCurrentProcess(), readable.get(), GetCurrentProcess(), &attributes_only,
                                          FILE_READ_ATTRIBUTES, FALSE, 0)) {
            return {};
        }
        return unique_hfile(attributes_only);
    }
};

class InstallHooks : public testing::Test {
protected:
    void SetUp() override
    {
        // The hooks use the apartment that start-up enters for the process.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // Clears the product keys and the shortcut left by an earlier run before the installation
        // folder is emptied and recreated.
        clean();
        installation = *get_target_installation_path();
        fs::remove_all(installation);
        fs::create_directories(installation);
        // Both paths lie inside the freshly emptied installation folder, so each file a test
        // expects there must be written by the test itself.
        launcher = installation / L"tarvendo-launcher.exe";
        updater = installation / L"tarvendo-updater.exe";
    }
    void TearDown() override
    {
        clean();
        CoUninitialize();
    }

    static void clean()
    {
        // Also called between the iterations of a loop, so that each one starts again as a first
        // installation.
        test_support::remove_product_keys();
        fs::remove(*get_shortcut_path());
    }

    // Writes the file inside the transaction, as the update's reader does.
    static void install(transaction& t, const fs::path& path, const std::string& bytes)
    {
        // The file is created inside the transaction t, so it stays only if t commits.
        const unique_hfile file = t.create_file_for_writing(path);
        ASSERT_TRUE(file) << GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    }

    // A committed update that delivers the launcher with these bytes.
    void update_launcher(const std::string& bytes)
    {
        transaction t;
        install(t, launcher, bytes);
        // The hook runs before the commit, as in a real update, so what it writes inside the
        // transaction takes effect with the launcher.
        on_launcher_installed(launcher, t);
        ASSERT_TRUE(t.commit()) << GetLastError();
    }

    void register_location(const std::wstring& location)
    {
        set_registry_text(uninstall_key_path, L"InstallLocation", location);
    }

    fs::path installation;
    fs::path launcher;
    fs::path updater;
    // Collects the updater logger's lines as "level: message" for the fixture's lifetime, so each
    // test can check exactly what was logged.
    test_support::log_capture log{get_logger(updater_logger_name)};
};

TEST_F(InstallHooks, FirstInstallationCreatesTheShortcutAndTheEntryInEitherOrder)
{
    // Both call orders must give the same result. clean() resets the shortcut and the keys between
    // the two orders; the files are rewritten by install.
    for (const bool launcher_first : {true, false}) {
        clean();
        transaction t;
        install(t, launcher, "launcher");
        install(t, updater, "updater");
        if (launcher_first) {
            on_launcher_installed(launcher, t);
            on_updater_installed(updater, t); // sees no entry: the launcher's is not committed yet
        } else {
            on_updater_installed(updater, t);
            on_launcher_installed(launcher, t);
        }
        // The entry is written inside the transaction, so it cannot be seen until the commit.
        EXPECT_EQ(registry_text(uninstall_key_path, L"InstallLocation"), L"<missing>") << "before the commit";
        ASSERT_TRUE(t.commit());

        ASSERT_TRUE(fs::exists(*get_shortcut_path())) << launcher_first;
        com_ptr<IShellLinkW> link;
        // The shortcut is read back through the shell link object, loaded from the file by
        // IPersistFile.
        ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void()),
                  S_OK);
        com_ptr<IPersistFile> file;
        ASSERT_EQ(link.query_to(file), S_OK);
        ASSERT_EQ(file->Load(get_shortcut_path()->c_str(), STGM_READ), S_OK);
        std::array<wchar_t, MAX_PATH> text{};
        ASSERT_EQ(link->GetPath(text.data(), MAX_PATH, nullptr, 0), S_OK);
        // fs::equivalent compares the files themselves, so a target spelled differently still
        // matches the updater.
        EXPECT_TRUE(fs::equivalent(text.data(), updater)) << fs::path(text.data()).string();
        ASSERT_EQ(link->GetDescription(text.data(), MAX_PATH), S_OK);
        EXPECT_STREQ(text.data(), L"Tarvendo Anti-Cheat Client");

        const std::wstring dir = installation.native();
        const std::wstring name(company_name);
        const std::wstring url(company_url);
        const std::vector<std::pair<const wchar_t*, std::wstring>> expected{
            {L"DisplayIcon", dir + L"\\tarvendo-updater.exe"},
            {L"DisplayName", L"Tarvendo Anti-Cheat Client"},
            {L"InstallLocation", dir},
            {L"Publisher", name},
            {L"RegCompany", name},
            {L"RegOwner", name},
            {L"UninstallString", L"\"" + dir + L"\\tarvendo-uninstaller.exe\""},
            {L"URLInfoAbout", url},
            {L"URLUpdateInfo", url}};
        for (const auto& [value, data] : expected) {
            EXPECT_EQ(registry_text(uninstall_key_path, value), data) << fs::path(value).string();
        }
        // The list from uninstall_entry_values is as long as the nine values checked here, so the
        // hook writes no value that the test leaves unchecked.
        EXPECT_EQ(uninstall_entry_values(installation).size(), expected.size());
    }
}

TEST_F(InstallHooks, LaterUpdateRewritesTheEntryAndMakesNoShortcut)
{
    // An install location that is already registered marks a later installation. It equals the
    // installation folder, so no migration is due and no shortcut is made.
    register_location(installation.native());
    // Publisher must be overwritten while Comments, which the hook does not write, must survive:
    // the entry is rewritten value by value, not recreated.
    set_registry_text(uninstall_key_path, L"Publisher", L"someone else");
    set_registry_text(uninstall_key_path, L"Comments", L"kept");
    transaction t;
    install(t, updater, "updater");
    on_updater_installed(updater, t);
    ASSERT_TRUE(t.commit());
    EXPECT_FALSE(fs::exists(*get_shortcut_path()));

    update_launcher("launcher");
    EXPECT_EQ(registry_text(uninstall_key_path, L"Publisher"), std::wstring(company_name));
    EXPECT_EQ(registry_text(uninstall_key_path, L"Comments"), L"kept");
    // Nothing is migrated or refused here, so the update logs nothing at all.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(InstallHooks, EntryThatCannotBeWrittenIsPassedOverSilently)
{
    // Everyone may do anything with the key but set its values.
    unique_hkey key;
    // The key is created before the update so that its security can be changed.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, uninstall_key_path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x0002;;;WD)(A;;GA;;;WD)", SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    const unique_hlocal owned_descriptor(descriptor);
    // Only the key's access list is replaced.
    ASSERT_EQ(RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    // The handle is closed before the hook runs, so that the hook opens the key again under the
    // new access list.
    key.reset();

    transaction t;
    install(t, launcher, "launcher");
    // Refused registry writes must neither throw nor be logged, and must not stop the launcher
    // from being committed.
    EXPECT_NO_THROW(on_launcher_installed(launcher, t));
    EXPECT_TRUE(t.commit()) << GetLastError();
    EXPECT_EQ(file_bytes(launcher), "launcher");
    EXPECT_EQ(registry_text(uninstall_key_path, L"InstallLocation"), L"<missing>");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(InstallHooks, InstallLocationOf260CharactersOrMoreReadsAsMissing)
{
    // Each pair is a stored text and the text read back. 259 characters come back whole, 260
    // characters read as empty, and an empty text stays empty.
    const std::vector<std::pair<std::wstring, std::wstring>> cases{
        {std::wstring(259, L'x'), std::wstring(259, L'x')}, {std::wstring(260, L'x'), L""}, {L"", L""}};
    for (const auto& [stored, read] : cases) {
        register_location(stored);
        EXPECT_EQ(read_install_location(), read) << stored.size();
    }
    // A value of the wrong type, here a REG_DWORD, also reads as an empty location.
    const DWORD number = 1;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, uninstall_key_path, L"InstallLocation", REG_DWORD, &number,
                              sizeof(number)),
              ERROR_SUCCESS);
    EXPECT_EQ(read_install_location(), L"");
}

class Migration : public InstallHooks {
protected:
    void SetUp() override
    {
        InstallHooks::SetUp();
        // The previous folder holds an empty subfolder, a subfolder with a file, the old client, a
        // plain file, and busy.dll, which the first migration test keeps open.
        previous = previous_folder.path() / L"Old Tarvendo";
        fs::create_directories(previous / L"empty");
        fs::create_directories(previous / L"full");
        write_bytes(previous / L"full" / L"inner.txt", "inner");
        write_bytes(previous / L"tarvendo-client.exe", "old client");
        write_bytes(previous / L"notes.txt", "notes");
        write_bytes(previous / L"busy.dll", "busy");
    }

    test_support::temp_folder previous_folder;
    fs::path previous;
};

TEST_F(Migration, PreviousFolderIsEmptiedGetsTheClientAndIsRecorded)
{
    // The text as registered, trailing separator included, is what gets recorded.
    const std::wstring location = previous.native() + L"\\";
    register_location(location);
    // Opened with share mode 0, so the migration cannot remove busy.dll while this handle is open.
    // The handle is closed after the update.
    unique_hfile busy(CreateFileW((previous / L"busy.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(busy);

    update_launcher("new launcher");
    busy.reset();

    // The migration replaces the client with the new launcher and removes the top-level files it
    // can. It removes a subfolder only when it is empty: "full" keeps inner.txt and its removal is
    // logged as failed.
    EXPECT_EQ(file_bytes(previous / L"tarvendo-client.exe"), "new launcher");
    EXPECT_FALSE(fs::exists(previous / L"notes.txt"));
    EXPECT_FALSE(fs::exists(previous / L"empty"));
    EXPECT_EQ(file_bytes(previous / L"full" / L"inner.txt"), "inner");
    EXPECT_EQ(file_bytes(previous / L"busy.dll"), "busy");
    // The legacy value records the location exactly as it was registered, while InstallLocation
    // moves to the new installation folder.
    EXPECT_EQ(registry_text(product_key_path, legacy_installation_value), location);
    EXPECT_EQ(registry_text(uninstall_key_path, L"InstallLocation"), installation.native());

    const auto lines = log.lines();
    const auto has = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // The location ends with a separator, so prefix + "busy.dll" is the full path of the file.
    const std::string prefix = fs::path(location).string();
    EXPECT_TRUE(has("error: Failed to remove file " + prefix + "busy.dll: 32")) << testing::PrintToString(lines);
    EXPECT_TRUE(has("error: Failed to remove directory " + prefix + "full: 145")) << testing::PrintToString(lines);
    // Exactly the two failures are logged: busy.dll, which is held open, and the subfolder that is
    // not empty.
    EXPECT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
}

TEST_F(Migration, LaterUpdatesRefreshTheClientOnlyWhereOneIsAlready)
{
    register_location(previous.native());
    // The first update migrates through InstallLocation. After it, InstallLocation names the new
    // folder, so the later updates reach the previous folder only through the recorded legacy
    // value.
    update_launcher("first");
    ASSERT_EQ(file_bytes(previous / L"tarvendo-client.exe"), "first");

    update_launcher("second");
    EXPECT_EQ(file_bytes(previous / L"tarvendo-client.exe"), "second");

    // A recorded folder that holds no client gets none.
    fs::remove(previous / L"tarvendo-client.exe");
    // The client was deleted by hand before this update, and the refresh does not recreate it.
    update_launcher("third");
    EXPECT_FALSE(fs::exists(previous / L"tarvendo-client.exe"));
}

// A client that is a second name of another file would make every later
// launcher update write into that file; the update refuses the copy, says so
// and completes.
TEST_F(Migration, LaterUpdateWithAHardLinkedClientWarnsAndCompletes)
{
    register_location(previous.native());
    update_launcher("first");
    ASSERT_EQ(file_bytes(previous / L"tarvendo-client.exe"), "first");

    const fs::path victim = previous_folder.path() / L"victim.dll";
    write_bytes(victim, "victim");
    // The old client is deleted so that its name is free for the hard link to the victim.
    fs::remove(previous / L"tarvendo-client.exe");
    test_support::make_hard_link(victim, previous / L"tarvendo-client.exe");
    // Only the lines logged by the second update are compared, so lines logged by the first update
    // do not count.
    const std::size_t before = log.lines().size();
    update_launcher("second");
    // The victim keeps its bytes, while the new launcher and the new install location are still
    // committed.
    EXPECT_EQ(file_bytes(victim), "victim");
    EXPECT_EQ(file_bytes(launcher), "second");
    EXPECT_EQ(registry_text(uninstall_key_path, L"InstallLocation"), installation.native());
    const auto lines = log.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              std::vector<std::string>{"warning: Not copying the client to " +
                                       (previous / L"tarvendo-client.exe").string() +
                                       ": it is a link or has another name"});
}

// A file of the previous folder that is a second name of a file elsewhere
// is passed over with a warning: its other name keeps its bytes.
TEST_F(Migration, FileWithAnotherNameIsPassedOverWithAWarning)
{
    const fs::path elsewhere = previous_folder.path() / L"system.dll";
    write_bytes(elsewhere, "someone else's");
    // linked.dll becomes a second name of system.dll, which lies outside the previous folder.
    test_support::make_hard_link(elsewhere, previous / L"linked.dll");
    register_location(previous.native());

    update_launcher("new launcher");

    // Neither name of the linked file was written through or truncated. The rest of the folder is
    // still migrated.
    EXPECT_EQ(file_bytes(elsewhere), "someone else's");
    EXPECT_EQ(file_bytes(previous / L"linked.dll"), "someone else's");
    EXPECT_FALSE(fs::exists(previous / L"notes.txt")) << "the rest is migrated";
    EXPECT_EQ(file_bytes(previous / L"tarvendo-client.exe"), "new launcher");
    const auto lines = log.lines();
    // One warning is logged for the linked file, naming it by its path in the previous folder.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "warning: Not removing " + (previous / L"linked.dll").string() + ": it has another name"),
              1)
        << testing::PrintToString(lines);
}

TEST_F(Migration, FolderWithoutAnyProgramFileOfTheProductIsLeftAlone)
{
    // Without the old client the folder is not migrated: notes.txt stays, no client is copied and
    // no legacy value is recorded.
    fs::remove(previous / L"tarvendo-client.exe");
    register_location(previous.native());
    update_launcher("launcher");
    EXPECT_EQ(file_bytes(previous / L"notes.txt"), "notes");
    EXPECT_FALSE(fs::exists(previous / L"tarvendo-client.exe"));
    EXPECT_EQ(registry_text(product_key_path, legacy_installation_value), L"<missing>");
    // The uninstall entry is still rewritten to name the new installation.
    EXPECT_EQ(registry_text(uninstall_key_path, L"InstallLocation"), installation.native());
}

TEST_F(Migration, InstallationFolderInAnySpellingIsNeverMigrated)
{
    write_bytes(installation / L"keep.txt", "keep");
    std::wstring upper = installation.native();
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    std::wstring slashes = installation.generic_wstring();
    // Upper case, a trailing separator, forward slashes, a doubled separator, and a subfolder of
    // the installation must all be recognised as the installation itself.
    const std::vector<std::wstring> spellings{upper, installation.native() + L"\\", slashes,
                                              installation.native() + L"\\\\", (installation / L"runtime").native()};
    fs::create_directories(installation / L"runtime");
    // The runtime subfolder gets a program file of the product, so the subfolder spelling would
    // qualify for migration if it were not recognised.
    write_bytes(installation / L"runtime" / L"tarvendo-anti-cheat.exe", "core");
    // Each spelling is registered and a full update is run. The installation must keep every file,
    // get no client and record no legacy folder.
    for (const auto& spelling : spellings) {
        register_location(spelling);
        update_launcher("launcher");
        EXPECT_EQ(file_bytes(installation / L"keep.txt"), "keep") << fs::path(spelling).string();
        EXPECT_EQ(file_bytes(installation / L"runtime" / L"tarvendo-anti-cheat.exe"), "core");
        EXPECT_EQ(file_bytes(installation / L"tarvendo-launcher.exe"), "launcher");
        EXPECT_FALSE(fs::exists(installation / L"tarvendo-client.exe"));
        EXPECT_EQ(registry_text(product_key_path, legacy_installation_value), L"<missing>");
    }
}

TEST_F(Migration, RegisteredFolderThatIsGoneGivesNoMigrationAndNoClient)
{
    // The location names a folder that does not exist. The update still completes and rewrites the
    // entry, but records nothing.
    register_location((previous_folder.path() / L"gone").native());
    update_launcher("launcher");
    EXPECT_EQ(registry_text(product_key_path, legacy_installation_value), L"<missing>");
    EXPECT_EQ(registry_text(uninstall_key_path, L"InstallLocation"), installation.native());
}

TEST_F(InstallHooks, LegacyFolderBehindALinkGetsNoClient)
{
    const test_support::temp_folder temp;
    const fs::path target = temp.path() / L"target";
    fs::create_directories(target);
    write_bytes(target / L"tarvendo-client.exe", "old");
    // The recorded legacy folder is a symbolic link to a real folder that holds a client.
    test_support::make_host_symbolic_link(target, temp.path() / L"link");
    // InstallLocation names the installation itself, so only the recorded legacy value leads the
    // update to the linked folder.
    register_location(installation.native());
    set_registry_text(product_key_path, legacy_installation_value, (temp.path() / L"link").native());
    update_launcher("launcher");
    EXPECT_EQ(file_bytes(target / L"tarvendo-client.exe"), "old");
    // The link is refused with one log line, and the client in the link's target keeps its old
    // bytes.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("Not refreshing the client in"), std::string::npos) << log.lines()[0];
}

// The copy outside the transaction, for a launcher of each size around the block.
TEST_F(InstallHooks, RefusedTransactedCopyFallsBackToACopyThatStays)
{
    const test_support::temp_folder legacy;
    // The sizes are 0, 1, exactly one 65536-byte block, one byte more, and several blocks. At
    // 65536 the copy loop reads a full block, then a read of zero bytes ends it.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                                   std::size_t{200000}}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // Adding i / 65536 makes each block differ from the one before, so a block written
            // twice or skipped changes the result.
            bytes[i] = static_cast<char>(i * 13 + i / 65536);
        }
        {
            // The transaction is destroyed without a commit, so the update is abandoned.
            transaction t(std::make_unique<copy_refusing_backend>());
            install(t, launcher, bytes);
            copy_legacy_client(launcher, *opened_folder::open(legacy.path()), t);
            // Abandoned: the launcher goes, the client written outside stays.
        }
        EXPECT_FALSE(fs::exists(launcher));
        // The client written outside the transaction stays with every byte of the launcher, even
        // though the launcher itself was dropped.
        EXPECT_EQ(file_bytes(legacy.path() / L"tarvendo-client.exe"), bytes) << size;
    }
}

TEST_F(InstallHooks, FailedFallbackCopyKeepsTheEarlierClientAndLeavesNoPart)
{
    const test_support::temp_folder legacy;
    write_bytes(legacy.path() / L"tarvendo-client.exe", "earlier client");
    // A snapshot of the legacy folder taken before the copy. Comparing it afterwards shows that
    // neither the earlier client nor a partly written new file was left changed.
    const auto before = test_support::take_folder_snapshot(legacy.path());
    transaction t(std::make_unique<unreadable_source_backend>());
    install(t, launcher, "launcher");
    try {
        copy_legacy_client(launcher, *opened_folder::open(legacy.path()), t);
        ADD_FAILURE() << "no error";
    } catch (const ResultException& e) {
        // The error comes from the first ReadFile inside the replace callback, so nothing was
        // written over the earlier client.
        EXPECT_EQ(e.GetErrorCode(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        EXPECT_EQ(e.GetFailureInfo().location, 0x68c408d7a73d87e2u);
    }
    EXPECT_EQ(test_support::take_folder_snapshot(legacy.path()), before);
}

// A second name of another file, planted as the client: on either backend the
// copy would write into that file. It is refused with a warning, and the
// transaction goes on.
TEST_F(InstallHooks, LegacyClientThatIsAHardLinkIsRefusedWithAWarningAndItsFileKept)
{
    // Two temporary folders keep the victim outside the legacy folder, so the client is a second
    // name of a file elsewhere.
    const test_support::temp_folder elsewhere;
    const test_support::temp_folder legacy;
    const fs::path victim = elsewhere.path() / L"victim.dll";
    write_bytes(victim, "victim");
    test_support::make_hard_link(victim, legacy.path() / L"tarvendo-client.exe");
    // One pass uses the default transaction and one the refusing backend, so the link check is
    // proven before either kind of copy.
    for (const bool fallback : {false, true}) {
        // A new capture for each pass, so that each pass shows exactly one warning of its own.
        const test_support::log_capture warnings(get_logger(updater_logger_name));
        transaction t = fallback ? transaction(std::make_unique<copy_refusing_backend>()) : transaction();
        install(t, launcher, "launcher");
        EXPECT_NO_THROW(copy_legacy_client(launcher, *opened_folder::open(legacy.path()), t)) << "fallback " << fallback;
        // The refusal does not spoil the transaction, which still commits the launcher.
        EXPECT_TRUE(t.commit());
        EXPECT_EQ(file_bytes(victim), "victim") << "fallback " << fallback;
        EXPECT_EQ(warnings.lines(), std::vector<std::string>{"warning: Not copying the client to " +
                                                             (legacy.path() / L"tarvendo-client.exe").string() +
                                                             ": it is a link or has another name"});
    }
}

// A backend whose copy fails as a full disk would.
class copy_failing_backend final : public test_support::forwarding_transaction_backend {
public:
    copy_failing_backend() : forwarding_transaction_backend(make_staged_transaction_backend({})) {}
    // ERROR_DISK_FULL is not the refusal of a transacted open, so copy_legacy_client raises it
    // instead of copying outside the transaction.
    bool copy_file_into(const fs::path&, const opened_folder&, std::wstring_view) override
    {
        SetLastError(ERROR_DISK_FULL);
        return false;
    }
};

TEST_F(InstallHooks, OtherCopyFailuresRaiseTheirError)
{
    const test_support::temp_folder legacy;
    transaction t(std::make_unique<copy_failing_backend>());
    install(t, launcher, "launcher");
    try {
        copy_legacy_client(launcher, *opened_folder::open(legacy.path()), t);
        ADD_FAILURE() << "no error";
    } catch (const ResultException& e) {
        EXPECT_EQ(e.GetErrorCode(), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
        // The location is the one raised right after the transacted copy, which shows the fallback
        // copy never ran.
        EXPECT_EQ(e.GetFailureInfo().location, 0x15b544b91f7248a3u);
    }
    // No client was created in the legacy folder.
    EXPECT_FALSE(fs::exists(legacy.path() / L"tarvendo-client.exe"));
}

} // namespace
} // namespace quen::um::executables::updater
