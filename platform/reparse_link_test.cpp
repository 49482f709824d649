#include "platform/reparse_link.hpp"

#include "platform/unique_resource.hpp"
#include "testing/file_bytes.hpp"
#include "testing/host_link.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// Tags as Windows records them; most have no entry Wine can make, so the
// rule is tried on the values themselves.
TEST(CountsAsLink, TellsLinksFromOtherReparsePoints)
{
    constexpr DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT;
    constexpr DWORD folder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    const struct {
        const char* what;
        DWORD attributes;
        DWORD tag;
        bool readable;
        bool link;
    } cases[] = {
        {"junction", folder, 0xA0000003, true, true},
        {"symbolic link to a file", reparse, 0xA000000C, true, true},
        {"symbolic link to a folder", folder, 0xA000000C, true, true},
        {"WSL symbolic link", reparse, 0xA000001D, true, true},
        {"host link as Wine shows it", folder, 0, true, true},
        {"tag that cannot be read", reparse, 0x9000001A, false, true},
        {"tag that cannot be read, no tag value", folder, 0, false, true},
        {"cloud placeholder file", reparse, 0x9000001A, true, false},
        {"cloud placeholder folder", folder, 0x9000101A, true, false},
        {"cloud placeholder, last of the family", folder, 0x9000F01A, true, false},
        {"system-compressed file", reparse | FILE_ATTRIBUTE_COMPRESSED, 0x80000017, true, false},
        {"deduplicated file", reparse, 0x80000013, true, false},
        {"app execution alias", reparse, 0x8000001B, true, false},
        {"plain file", FILE_ATTRIBUTE_NORMAL, 0, true, false},
        {"plain folder with a stale name-surrogate tag", FILE_ATTRIBUTE_DIRECTORY, 0xA0000003, true, false},
        {"plain folder, tag unreadable", FILE_ATTRIBUTE_DIRECTORY, 0, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(counts_as_link(c.attributes, c.tag, c.readable), c.link) << c.what;
    }
}

class ReparseLinkOnDisk : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(target / L"inner");
        fs::create_directories(plain_folder);
        test_support::write_bytes(plain_file, "content");
    }

    test_support::temp_folder temp;
    const fs::path target = temp.path() / L"target";
    const fs::path plain_folder = temp.path() / L"plain";
    const fs::path plain_file = temp.path() / L"plain.txt";
};

unique_hfile open_itself(const fs::path& path)
{
    return unique_hfile(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

TEST_F(ReparseLinkOnDisk, PlainEntriesAndMissingOnesAreNoLinks)
{
    for (const fs::path& path : {plain_folder, plain_file, plain_folder / L"", temp.path() / L"missing"}) {
        EXPECT_FALSE(path_is_link(path)) << path.string();
    }
    for (const fs::path& path : {plain_folder, plain_file}) {
        const unique_hfile entry = open_itself(path);
        ASSERT_TRUE(entry) << path.string();
        EXPECT_FALSE(opened_entry_is_link(entry.get())) << path.string();
    }
}

// Wine lists a host link to a folder as a folder with the reparse attribute
// and the tag 0, while a handle opened on it without following shows the
// target's plain folder. (A host link to a file shows as a plain file; the
// callers tell it by the handle's final path.)
TEST_F(ReparseLinkOnDisk, HostLinkToAFolderIsALink)
{
    if (!test_support::running_under_wine()) {
        GTEST_SKIP() << "host links exist only under Wine";
    }
    const fs::path link = temp.path() / L"folder-link";
    test_support::make_host_symbolic_link(target, link);

    EXPECT_TRUE(path_is_link(link));
    EXPECT_FALSE(path_is_link(target));
    EXPECT_TRUE(fs::exists(target / L"inner"));
}

} // namespace
} // namespace quen::um::executables::updater
