/*
 * Tests remove_tree on real folders in a temp folder: it removes a nested tree and counts what it
 * removed, handles links inside the tree or at its root without touching their targets, and
 * reports a file held open as a filesystem_error. The link cases share one fixture that builds an
 * outside folder and file before each test, then check after removal that they are unchanged.
 */
#include "platform/remove_tree.hpp"

#include "platform/unique_resource.hpp"
#include "testing/file_bytes.hpp"
#include "testing/host_link.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>


namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

using test_support::write_bytes;

TEST(RemoveTree, RemovesNestedFilesAndFoldersAndCountsThem)
{
    const test_support::temp_folder temp;
    const fs::path root = temp.path() / L"tree";
    fs::create_directories(root / L"a" / L"b");
    write_bytes(root / L"one.txt", "content");
    write_bytes(root / L"a" / L"b" / L"two.txt", "content");
    SetFileAttributesW((root / L"one.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    // Five entries go: the root, a, b, one.txt and two.txt; the read-only mark on one.txt does not
    // stop its removal.
    EXPECT_EQ(remove_tree(root), 5u);
    EXPECT_FALSE(fs::exists(root));
    // A root that no longer exists is not an error and counts zero.
    EXPECT_EQ(remove_tree(root), 0u);
}

// Where the platform can remove a link itself (Windows), the link goes; where
// every removal would reach the link's target (Wine's host links), the
// removal stops at the link. Either way what it points to stays.
void remove_expecting_link_kept_or_removed(const fs::path& root, const fs::path& link)
{
    try {
        remove_tree(root);
        EXPECT_EQ(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES);
    } catch (const fs::filesystem_error& e) {
        // Only the stop at the link itself is accepted, not a failure anywhere else in the tree.
        EXPECT_EQ(e.code().value(), error_reparse_point_encountered);
        EXPECT_EQ(e.path1(), link);
    }
}

class RemoveTreeWithLink : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(outside / L"inner");
        write_bytes(outside / L"keep.txt", "content");
        write_bytes(outside / L"inner" / L"keep-too.txt", "content");
        write_bytes(outside_file, "content");
        fs::create_directories(root);
    }

    void expect_outside_untouched() const
    {
        EXPECT_TRUE(fs::exists(outside / L"keep.txt"));
        EXPECT_TRUE(fs::exists(outside / L"inner" / L"keep-too.txt"));
        EXPECT_TRUE(fs::exists(outside_file));
    }

    // Declared first, so it is built before the paths below that read temp.path(); members
    // initialise in declaration order.
    const test_support::temp_folder temp;
    const fs::path outside = temp.path() / L"outside";
    const fs::path outside_file = temp.path() / L"outside-file.txt";
    const fs::path root = temp.path() / L"tree";
};

TEST_F(RemoveTreeWithLink, ALinkToAFolderInsideTheTreeLeavesItsTargetAlone)
{
    write_bytes(root / L"mine.txt", "content");
    test_support::make_host_symbolic_link(outside, root / L"link");
    // Makes sure the entry shows as a reparse point by its path, so the test really removes
    // through a link.
    ASSERT_NE(GetFileAttributesW((root / L"link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

    remove_expecting_link_kept_or_removed(root, root / L"link");

    expect_outside_untouched();
}

TEST_F(RemoveTreeWithLink, ALinkToAFileInsideTheTreeLeavesItsTargetAlone)
{
    test_support::make_host_symbolic_link(outside_file, root / L"file-link.txt");

    remove_expecting_link_kept_or_removed(root, root / L"file-link.txt");

    expect_outside_untouched();
}

TEST_F(RemoveTreeWithLink, ALinkGivenAsTheRootLeavesItsTargetAlone)
{
    test_support::make_host_symbolic_link(outside, temp.path() / L"link");

    // The root passed in is the link itself, so the removal starts on it.
    remove_expecting_link_kept_or_removed(temp.path() / L"link", temp.path() / L"link");

    expect_outside_untouched();
}

TEST(RemoveTree, AFileHeldOpenWithoutSharingRaisesRemoveAll)
{
    const test_support::temp_folder temp;
    const fs::path root = temp.path() / L"tree";
    fs::create_directories(root);
    write_bytes(root / L"held.txt", "content");
    // Share mode 0 lets no other open, removal included, succeed while this handle lives.
    const unique_hfile held(CreateFileW((root / L"held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);

    try {
        remove_tree(root);
        FAIL() << "the removal went through a held file";
    } catch (const fs::filesystem_error& e) {
        // The message must match one built for the operation name remove_all with the same path
        // and code.
        EXPECT_STREQ(e.what(), fs::filesystem_error("remove_all", e.path1(), e.code()).what());
        EXPECT_EQ(e.code().value(), ERROR_SHARING_VIOLATION);
    }
    // The failed removal leaves the held file in place.
    EXPECT_TRUE(fs::exists(root / L"held.txt"));
}

} // namespace
} // namespace quen::um::executables::updater
