/*
 * Tests crc32c_update under each method that crc32c_methods_of_this_processor reports, through a
 * value-parameterized suite whose cases method_cases builds and method_name names. Each case
 * checks fixed inputs against constant checksums, chains every split of short random inputs
 * through a second call by every method, and compares long inputs at unaligned starts with the
 * byte-wise table method. random_bytes seeds mt19937 with a fixed value, so every input is the
 * same on each run.
 */
#include "update/crc32c.hpp"

#include "testing/case_name.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quen::um::executables::updater {

namespace {

// Gives each case's name suffix; "Unknown" is reached only by a value outside the three listed.
const char* method_name(crc32c_method method)
{
    switch (method) {
    case crc32c_method::table:
        return "Table";
    case crc32c_method::hardware_one_stream:
        return "HardwareOneStream";
    case crc32c_method::hardware:
        return "HardwareThreeStreams";
    }
    return "Unknown";
}

struct method_case : test_support::named_case {
    crc32c_method method;
};

// Only the methods this processor supports become cases, so a hardware method that the machine
// lacks is not instantiated at all.
std::vector<method_case> method_cases()
{
    std::vector<method_case> cases;
    for (const auto method : crc32c_methods_of_this_processor()) {
        cases.push_back({{method_name(method)}, method});
    }
    return cases;
}

std::vector<unsigned char> random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 engine(seed);
    std::vector<unsigned char> bytes(size);
    for (auto& byte : bytes) {
        // Each engine output keeps only its low 8 bits.
        byte = static_cast<unsigned char>(engine());
    }
    return bytes;
}

class Crc32c : public testing::TestWithParam<method_case> {};

struct check_value {
    const char* name;
    std::vector<unsigned char> input;
    std::uint32_t expected;
};

// Expected checksums for a starting value of 0; the empty entry requires that no bytes leave that
// 0 unchanged.
std::vector<check_value> published_check_values()
{
    // Entry i holds i in one vector and 31 - i in the other: 0,1,...,31 and 31,30,...,0.
    std::vector<unsigned char> increasing(32);
    std::vector<unsigned char> decreasing(32);
    for (unsigned i = 0; i < 32; ++i) {
        increasing[i] = static_cast<unsigned char>(i);
        decreasing[i] = static_cast<unsigned char>(31 - i);
    }
    const std::string digits = "123456789";
    return {
        {"nine digits", {digits.begin(), digits.end()}, 0xE3069283u},
        {"32 zero bytes", std::vector<unsigned char>(32, 0x00), 0x8A9136AAu},
        {"32 bytes 0xFF", std::vector<unsigned char>(32, 0xFF), 0x62A8AB43u},
        {"32 increasing bytes", increasing, 0x46DD794Eu},
        {"32 decreasing bytes", decreasing, 0x113FDB5Cu},
        {"empty", {}, 0u},
    };
}

TEST_P(Crc32c, MatchesPublishedCheckValues)
{
    for (const auto& value : published_check_values()) {
        // Every entry starts from 0, and the entry's name goes into the failure message to tell
        // which one differed.
        EXPECT_EQ(crc32c_update(0, value.input.data(), value.input.size(), GetParam().method), value.expected)
            << value.name;
    }
}

// Every split point of inputs up to a few words, each half by any method:
// catches a tail or head handled wrongly, and wrong chaining between blocks.
TEST_P(Crc32c, EverySplitOfShortInputsChainsToTheWholeChecksum)
{
    // Sizes 0 to 40, each seeded by its own size, so each size gets its own bytes.
    for (std::size_t size = 0; size <= 40; ++size) {
        const auto bytes = random_bytes(size, static_cast<unsigned>(size));
        // The table method gives the reference checksum for the whole input.
        const std::uint32_t whole = crc32c_update(0, bytes.data(), size, crc32c_method::table);
        for (std::size_t split = 0; split <= size; ++split) {
            for (const auto second : crc32c_methods_of_this_processor()) {
                // The head goes through the parameter's method and its result seeds the tail: for
                // size 10 and split 3, bytes 0 to 2 give `first`, which then starts the checksum
                // of bytes 3 to 9 by `second`.
                const std::uint32_t first = crc32c_update(0, bytes.data(), split, GetParam().method);
                EXPECT_EQ(crc32c_update(first, bytes.data() + split, size - split, second), whole)
                    << "size " << size << " split " << split << " then " << method_name(second);
            }
        }
    }
}

// Sizes around the stream segments (3 x 256 and 3 x 8192 bytes) and their
// multiples, unaligned starts included, against the byte-wise table.
TEST_P(Crc32c, LongInputsEqualTheTableMethod)
{
    // 4 * 3 * 8192 + 4096 = 102400 bytes; the largest size, 102397, at offset 3 ends exactly at
    // the buffer's last byte.
    const auto bytes = random_bytes(4 * 3 * 8192 + 4096, 7);
    // Each boundary is taken one below, at and one above (767/768/769, 24575/24576/24577); 1543
    // leaves 7 bytes past 1536, and 24576 + 768 + 5 crosses both segment sizes with a short tail.
    const std::size_t sizes[] = {767, 768, 769, 1535, 1536, 1543, 24575, 24576, 24577, 24576 + 768 + 5,
                                 3 * 24576, 3 * 24576 + 1000, bytes.size() - 3};
    // Offsets 1 and 3 start the data off any word boundary of the vector's storage.
    for (const std::size_t offset : {0u, 1u, 3u}) {
        for (const std::size_t size : sizes) {
            EXPECT_EQ(crc32c_update(0, bytes.data() + offset, size, GetParam().method),
                      crc32c_update(0, bytes.data() + offset, size, crc32c_method::table))
                << "offset " << offset << " size " << size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, Crc32c, testing::ValuesIn(method_cases()), test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
