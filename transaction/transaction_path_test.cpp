/*
 * Checks that transaction_key_of gives one key for every spelling of a file, whatever its letter
 * case, `.` or `..` segments, separator kind or doubled separators, and that key_is_below matches
 * whole path segments only. A file at a volume's root keys with one separator and lies below the
 * root's key.
 */
#include "transaction/transaction_path.hpp"

#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// Every spelling of one file gives one key, so that work inside a transaction
// finds its own writes whichever way a caller names them.
TEST(TransactionPath, SpellingsOfOneFileShareOneKey)
{
    const test_support::temp_folder temp;
    // The Sub folder exists so that the spelling through `Sub\..` names a real path.
    fs::create_directories(temp.path() / "Folder" / "Sub");
    const std::wstring key = transaction_key_of(temp.path() / "Folder" / "file.txt");
    const fs::path spellings[] = {
        temp.path() / "FOLDER" / "FILE.TXT",
        temp.path() / "Folder" / "Sub" / ".." / "file.txt",
        fs::path(temp.path().wstring() + L"/Folder/./file.txt"),
        fs::path(temp.path().wstring() + L"\\Folder\\\\file.txt"),
    };
    for (const auto& spelling : spellings) {
        EXPECT_EQ(transaction_key_of(spelling), key) << spelling;
    }
    EXPECT_NE(transaction_key_of(temp.path() / "Folder" / "other.txt"), key);
    EXPECT_TRUE(key_is_below(key, transaction_key_of(temp.path() / "Folder")));
    // "Folder-2" starts with the same characters as "Folder" but is not inside it, so text-prefix
    // matching alone would be wrong here.
    EXPECT_FALSE(key_is_below(transaction_key_of(temp.path() / "Folder-2" / "file.txt"),
                              transaction_key_of(temp.path() / "Folder")));
}

TEST(TransactionPath, AFileAtAVolumesRootHasOneSeparator)
{
    // The key is upper-cased, and joining the root "C:\" with the name must not double the
    // separator.
    EXPECT_EQ(transaction_key_of(L"c:\\file.txt"), L"C:\\FILE.TXT");
    EXPECT_TRUE(key_is_below(L"C:\\FILE.TXT", transaction_key_of(L"C:\\")));
}

} // namespace
} // namespace quen::um::executables::updater
