/*
 * Checks that open_file_as_itself refuses a host symbolic link, a hard link and a link to nothing
 * under every disposition, leaving the linked files untouched, while a plain file is still
 * created, written and truncated as asked. It also checks that create_folders_refusing_links and
 * reparse_point_below stop at a link and at a path outside the base. The links come from the
 * host-link test helpers, and each test works in its own temporary folder.
 */
#include "platform/open_as_itself.hpp"

#include "testing/file_bytes.hpp"
#include "testing/host_link.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

using test_support::file_bytes;
using test_support::write_bytes;

// Returns true only when the open succeeds and all three bytes of "new" are written; a refused
// open must leave ERROR_CANT_ACCESS_FILE, so a plain system error such as not found fails the
// expectation.
bool write_through(const fs::path& path, DWORD disposition)
{
    const unique_hfile file = open_file_as_itself(path, GENERIC_WRITE, FILE_SHARE_READ, disposition);
    if (!file) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_ACCESS_FILE)) << path.string();
        return false;
    }
    DWORD written = 0;
    return WriteFile(file.get(), "new", 3, &written, nullptr) && written == 3;
}

// What a planter puts at the file's place, and what the write must leave.
TEST(FileOpenedAsItself, NoLinkAtThePathLeadsTheWriteToAnotherFile)
{
    const test_support::temp_folder temp;
    const fs::path victim = temp.path() / L"victim.txt";
    // Two dispositions that may create and two that only open; each round writes the victims anew
    // and makes fresh links, so one round's outcome cannot carry into the next.
    for (const DWORD disposition : {DWORD{OPEN_ALWAYS}, DWORD{CREATE_ALWAYS}, DWORD{OPEN_EXISTING},
                                    DWORD{TRUNCATE_EXISTING}}) {
        // Two victims, so that the symbolic link's refusal cannot come from
        // the other's second name.
        const fs::path linked_victim = temp.path() / L"linked-victim.txt";
        write_bytes(victim, "victim");
        write_bytes(linked_victim, "victim");
        const fs::path symbolic = temp.path() / L"symbolic.txt";
        const fs::path hard = temp.path() / L"hard.txt";
        // Removed first so that this round's hard link is made anew.
        fs::remove(hard);
        test_support::make_host_symbolic_link(victim, symbolic);
        test_support::make_hard_link(linked_victim, hard);
        // Confirms the setup: the linked victim has a second name, while the symbolic link's
        // victim has only one.
        ASSERT_TRUE(has_other_hard_links(linked_victim));
        ASSERT_FALSE(has_other_hard_links(victim));

        EXPECT_FALSE(write_through(symbolic, disposition)) << disposition;
        EXPECT_FALSE(write_through(hard, disposition)) << disposition;
        // Unchanged contents show that neither a write nor a truncation (CREATE_ALWAYS,
        // TRUNCATE_EXISTING) reached a victim through either link.
        EXPECT_EQ(file_bytes(victim), "victim") << disposition;
        EXPECT_EQ(file_bytes(linked_victim), "victim") << disposition;
        test_support::remove_file_on_host(symbolic);
    }

    // A link to nothing must not create its target.
    const fs::path dangling = temp.path() / L"dangling.txt";
    // The dangling link is made by pointing it at a real file and then deleting that file on the
    // host.
    write_bytes(temp.path() / L"created-through-link.txt", "gone soon");
    test_support::make_host_symbolic_link(temp.path() / L"created-through-link.txt", dangling);
    test_support::remove_file_on_host(temp.path() / L"created-through-link.txt");
    // OPEN_ALWAYS is the disposition that would create the missing target through the link.
    EXPECT_FALSE(open_file_as_itself(dangling, GENERIC_WRITE, 0, OPEN_ALWAYS));
    EXPECT_FALSE(fs::exists(temp.path() / L"created-through-link.txt"));
}

TEST(FileOpenedAsItself, APlainFileIsOpenedCreatedAndTruncatedAsAsked)
{
    const test_support::temp_folder temp;
    const fs::path file = temp.path() / L"plain.txt";
    EXPECT_TRUE(write_through(file, OPEN_ALWAYS));
    EXPECT_EQ(file_bytes(file), "new");
    write_bytes(file, "longer content");
    // Exactly "new" after "longer content" proves the truncation: the three bytes are written from
    // the start and the rest is cut.
    EXPECT_TRUE(write_through(file, CREATE_ALWAYS));
    EXPECT_EQ(file_bytes(file), "new");
    EXPECT_FALSE(has_other_hard_links(file));
    // A missing file under OPEN_EXISTING keeps the system's own error rather than
    // ERROR_CANT_ACCESS_FILE.
    EXPECT_FALSE(open_file_as_itself(temp.path() / L"missing.txt", GENERIC_READ, 0, OPEN_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(FoldersMadeRefusingLinks, AreMadeBelowTheBaseButNeverThroughALink)
{
    const test_support::temp_folder temp;
    const fs::path elsewhere = temp.path() / L"elsewhere";
    fs::create_directories(elsewhere);
    test_support::make_host_symbolic_link(elsewhere, temp.path() / L"link");

    // Both missing folders are made one after the other below the base.
    EXPECT_TRUE(create_folders_refusing_links(temp.path(), temp.path() / L"a" / L"b"));
    EXPECT_TRUE(fs::is_directory(temp.path() / L"a" / L"b"));
    EXPECT_FALSE(reparse_point_below(temp.path(), temp.path() / L"a" / L"b" / L"file.txt"));

    // The link lies below the base but is a reparse point, so nothing is created in its target.
    EXPECT_FALSE(create_folders_refusing_links(temp.path(), temp.path() / L"link" / L"logs"));
    EXPECT_FALSE(fs::exists(elsewhere / L"logs"));
    EXPECT_TRUE(reparse_point_below(temp.path(), temp.path() / L"link"));
    EXPECT_TRUE(reparse_point_below(temp.path(), temp.path() / L"link" / L"file.txt"));
    // Nothing is known about a way that does not start at the base.
    EXPECT_TRUE(reparse_point_below(temp.path() / L"a", temp.path() / L"other.txt"));
    // "other" does not lie below "a", so creating it is refused.
    EXPECT_FALSE(create_folders_refusing_links(temp.path() / L"a", temp.path() / L"other"));
    test_support::remove_file_on_host(temp.path() / L"link");
}

} // namespace
} // namespace quen::um::executables::updater
