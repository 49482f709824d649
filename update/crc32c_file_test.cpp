#include "update/crc32c_file.hpp"

#include "platform/unique_resource.hpp"
#include "testing/file_bytes.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

using test_support::temp_folder;

using test_support::write_bytes;

std::string random_text(std::size_t size)
{
    std::mt19937 engine(42);
    std::string text(size, '\0');
    for (auto& c : text) {
        c = static_cast<char>(engine());
    }
    return text;
}

std::vector<char> buffer_of(std::size_t capacity)
{
    std::vector<char> buffer;
    buffer.reserve(capacity);
    return buffer;
}

TEST(Crc32cFile, NineDigitsGiveTheCheckValue)
{
    temp_folder folder;
    auto buffer = buffer_of(1024);
    EXPECT_EQ(crc32c_file(write_bytes(folder.path() / "digits", "123456789"), buffer), 0xE3069283u);
}

TEST(Crc32cFile, BufferWithoutCapacityRaisesInsteadOfReadingForEver)
{
    temp_folder folder;
    const auto digits = write_bytes(folder.path() / "digits", "123456789");
    std::vector<char> empty;
    EXPECT_THROW(crc32c_file(digits, empty), std::invalid_argument);
    EXPECT_THROW(crc32c_file_with(digits, empty, crc32c_method::table), std::invalid_argument);
}

TEST(Crc32cFile, EmptyMissingAndLockedFilesGiveZero)
{
    temp_folder folder;
    auto buffer = buffer_of(1024);
    EXPECT_EQ(crc32c_file(write_bytes(folder.path() / "empty", ""), buffer), 0u);
    EXPECT_EQ(crc32c_file(folder.path() / "missing", buffer), 0u);

    const auto locked = write_bytes(folder.path() / "locked", "123456789");
    unique_hfile holder(CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.is_valid());
    EXPECT_EQ(crc32c_file(locked, buffer), 0u);
    holder.reset();
    EXPECT_EQ(crc32c_file(locked, buffer), 0xE3069283u);
}

// Small blocks force many reads; the blocks must chain into the checksum of
// the whole content, whatever the method, also when the size is an exact
// multiple of the block (the last read then returns nothing).
TEST(Crc32cFile, FilesLargerThanTheBlockGiveTheWholeContentsChecksum)
{
    temp_folder folder;
    for (const std::size_t size : {1000u, 4096u, 100000u, 3u * 8192u * 5u + 17u}) {
        const auto content = random_text(size);
        const auto path = write_bytes(folder.path() / ("file" + std::to_string(size)), content);
        const auto expected = crc32c_update(0, content.data(), content.size(), crc32c_method::table);
        for (const std::size_t block : {1024u, 4096u}) {
            for (const auto method : crc32c_methods_of_this_processor()) {
                auto buffer = buffer_of(block);
                EXPECT_EQ(crc32c_file_with(path, buffer, method), expected)
                    << "size " << size << " block " << block << " method " << static_cast<int>(method);
            }
            auto buffer = buffer_of(block);
            EXPECT_EQ(crc32c_file(path, buffer), expected) << "size " << size << " block " << block;
        }
    }
}

TEST(Crc32cFile, ShortFilesGiveTheSameValueWithEitherMethod)
{
    temp_folder folder;
    for (const std::size_t size : {1u, 7u, 9u}) {
        const auto content = random_text(size);
        const auto path = write_bytes(folder.path() / ("short" + std::to_string(size)), content);
        auto buffer = buffer_of(1 << 20);
        const auto by_table = crc32c_file_with(path, buffer, crc32c_method::table);
        EXPECT_EQ(by_table, crc32c_update(0, content.data(), size, crc32c_method::table));
        for (const auto method : crc32c_methods_of_this_processor()) {
            EXPECT_EQ(crc32c_file_with(path, buffer, method), by_table) << "size " << size;
        }
    }
}

// The block is reserved for the largest files; a small one must not make
// the process touch all of it, nor ask a read for more than it holds.
TEST(Crc32cFile, ReadsAskForTheFilesSizeAndOneByteUpToTheBlock)
{
    temp_folder folder;
    const std::size_t block = 1 << 20;
    for (const std::size_t size : {0u, 1u, 4095u, 100000u, 1u << 20, (1u << 20) + 5u, 3u << 20}) {
        const auto path = write_bytes(folder.path() / ("file" + std::to_string(size)), random_text(size));
        auto buffer = buffer_of(block);
        std::vector<std::size_t> reads;
        std::uint64_t total = 0;
        read_file_blocks(path, buffer, [&](const char* data, std::size_t count) {
            EXPECT_EQ(data, buffer.data());
            reads.push_back(count);
            total += count;
        });
        EXPECT_EQ(total, size);
        EXPECT_EQ(buffer.capacity(), block) << "size " << size;
        EXPECT_LE(buffer.size(), std::min(block, size + 1)) << "size " << size;
        // Whole blocks while the file has more, then its rest in one read;
        // an exact multiple of the block needs one more read of nothing.
        const std::size_t whole = size / block;
        ASSERT_EQ(reads.size(), whole + 1) << "size " << size;
        for (std::size_t i = 0; i < whole; ++i) {
            EXPECT_EQ(reads[i], block);
        }
        EXPECT_EQ(reads.back(), size % block);
    }
}

} // namespace
} // namespace quen::um::executables::updater
