#include "transaction/staged_commit_record.hpp"

#include "testing/file_bytes.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <random>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

const commit_secret test_secret{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

commit_record sample_record()
{
    commit_record record;
    record.files = {
        {L"C:\\install\\added.bin", L"C:\\install\\.transactions\\1-2-3\\0\\1.staged", 11, L"", 0},
        {L"C:\\install\\kept.bin", L"C:\\install\\.transactions\\1-2-3\\0\\2.staged", 12, L"C:\\install\\Kept.bin", 7},
        {L"C:\\install\\removed.bin", L"", 0, L"C:\\install\\removed.bin", 8},
    };
    record.removed_folders = {L"C:\\install\\a\\b", L"C:\\install\\a"};
    record.keys = {
        {commit_record_root::current_user, L"Software\\Tarvendo", {{L"Name", REG_SZ, {'x', 0, 0, 0}}, {L"", REG_BINARY, {}}}},
        {commit_record_root::classes_root, L"tarvendo\\shell", {}},
        {commit_record_root::local_machine, L"Software\\Other", {{L"Count", REG_DWORD, {1, 2, 3, 4}}}},
    };
    return record;
}

// A body changed by hand, with a digest made for it, so that what follows
// reaches the parser instead of stopping at the digest.
std::vector<std::byte> with_digest(std::vector<std::byte> body)
{
    unsigned char digest[32];
    crypto_generichash(digest, sizeof(digest), reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                       test_secret.data(), test_secret.size());
    for (unsigned char byte : digest) {
        body.push_back(static_cast<std::byte>(byte));
    }
    return body;
}

std::vector<std::byte> body_of(const std::vector<std::byte>& record)
{
    return {record.begin(), record.end() - 32};
}

TEST(StagedCommitRecord, ReadsBackWhatWasWrittenThroughTheFile)
{
    test_support::temp_folder temp;
    const fs::path path = temp.path() / "commit";
    const commit_record record = sample_record();
    {
        const unique_hfile written = write_commit_record(path, record, &test_secret);
        ASSERT_TRUE(written) << GetLastError();
        // The record is never written over: a second one at the same place fails.
        EXPECT_FALSE(write_commit_record(path, record, &test_secret));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
        const auto read = read_commit_record(path, test_secret);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, record);
        EXPECT_TRUE(remove_commit_record(written));
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(read_commit_record(path, test_secret));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(decode_commit_record(encode_commit_record(commit_record{}, &test_secret), test_secret), commit_record{});
}

// A record cut at any length, with any one bit changed, or with anything
// after it is no record.
TEST(StagedCommitRecord, AnythingButTheWholeRecordIsNone)
{
    const std::vector<std::byte> whole = encode_commit_record(sample_record(), &test_secret);
    ASSERT_TRUE(decode_commit_record(whole, test_secret));
    for (std::size_t length = 0; length < whole.size(); ++length) {
        EXPECT_FALSE(decode_commit_record(std::span(whole).first(length), test_secret)) << "cut at " << length;
    }
    for (std::size_t bit = 0; bit < whole.size() * 8; ++bit) {
        auto changed = whole;
        changed[bit / 8] ^= static_cast<std::byte>(1u << (bit % 8));
        EXPECT_FALSE(decode_commit_record(changed, test_secret)) << "bit " << bit;
    }
    auto longer = whole;
    longer.push_back(std::byte{0});
    EXPECT_FALSE(decode_commit_record(longer, test_secret));

    test_support::temp_folder temp;
    const fs::path path = temp.path() / "commit";
    test_support::write_bytes(path, std::string(reinterpret_cast<const char*>(whole.data()), whole.size() - 1));
    EXPECT_FALSE(read_commit_record(path, test_secret));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

// Anyone can compute a digest without the secret: a record keyed with
// another secret, or not keyed at all (as every record was before the
// secret), proves nothing and is no record, whole as it is.
TEST(StagedCommitRecord, OnlyARecordKeyedWithTheSecretIsOne)
{
    commit_secret other = test_secret;
    other[31] ^= 1;
    const commit_record record = sample_record();
    EXPECT_TRUE(decode_commit_record(encode_commit_record(record, &test_secret), test_secret));
    EXPECT_FALSE(decode_commit_record(encode_commit_record(record, &other), test_secret));
    EXPECT_FALSE(decode_commit_record(encode_commit_record(record, nullptr), test_secret));

    test_support::temp_folder temp;
    const fs::path path = temp.path() / "commit";
    ASSERT_TRUE(write_commit_record(path, record, nullptr)) << GetLastError();
    EXPECT_FALSE(read_commit_record(path, test_secret));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

// Bodies whose digest is right but whose steps are not whole or not sound.
TEST(StagedCommitRecord, ABodyWithARightDigestStillHasToBeWhole)
{
    commit_record no_target;
    no_target.files = {{L"", L"C:\\s", 1, L"", 0}};
    commit_record removal_without_file;
    removal_without_file.files = {{L"C:\\t", L"", 0, L"", 0}};
    commit_record empty_folder;
    empty_folder.removed_folders = {L""};
    commit_record nul_in_path;
    nul_in_path.files = {{std::wstring(L"C:\\t\0x", 6), L"C:\\s", 1, L"", 0}};
    for (const auto* broken : {&no_target, &removal_without_file, &empty_folder, &nul_in_path}) {
        EXPECT_FALSE(decode_commit_record(encode_commit_record(*broken, &test_secret), test_secret));
    }
    auto body = body_of(encode_commit_record(sample_record(), &test_secret));
    auto bad_root = body;
    // The first key's root follows the head, the files and the folders.
    const std::vector<std::byte> whole_without_keys = body_of(encode_commit_record(
        [] {
            auto record = sample_record();
            record.keys.clear();
            return record;
        }(),
        &test_secret));
    bad_root[whole_without_keys.size()] = std::byte{9};
    EXPECT_FALSE(decode_commit_record(with_digest(bad_root), test_secret));
    auto huge_count = body;
    ASSERT_GE(huge_count.size(), 16u);
    for (std::size_t at = 12; at < 16; ++at) {
        huge_count[at] = std::byte{0xff}; // the count of files
    }
    EXPECT_FALSE(decode_commit_record(with_digest(huge_count), test_secret));
    EXPECT_TRUE(decode_commit_record(with_digest(body), test_secret));
}

// Hostile records: random bytes, and sound records changed at random places
// with their digest made anew, so that the parser itself meets them. What
// it takes must be what it would write itself.
TEST(StagedCommitRecord, TwentyThousandHostileRecordsNeverBreakTheReader)
{
    std::mt19937 random(0x7a11);
    const auto sound = body_of(encode_commit_record(sample_record(), &test_secret));
    std::size_t taken = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::byte> body;
        if (round % 4 == 0) {
            body.resize(random() % 200);
            for (auto& byte : body) {
                byte = static_cast<std::byte>(random());
            }
        } else {
            body = sound;
            const int changes = 1 + static_cast<int>(random() % 4);
            for (int change = 0; change < changes; ++change) {
                const std::size_t at = random() % body.size();
                switch (random() % 3) {
                case 0:
                    body[at] = static_cast<std::byte>(random());
                    break;
                case 1:
                    body.erase(body.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                default:
                    body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::byte>(random()));
                    break;
                }
            }
        }
        const auto bytes = with_digest(body);
        if (const auto record = decode_commit_record(bytes, test_secret)) {
            ++taken;
            ASSERT_EQ(encode_commit_record(*record, &test_secret), bytes) << "round " << round;
        }
    }
    // Some changes keep a record whole (a changed letter of a path): the
    // comparison above then had something to compare.
    EXPECT_GT(taken, 0u);
}

} // namespace
} // namespace quen::um::executables::updater
