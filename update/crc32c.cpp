#include "update/crc32c.hpp"

#include <cpuid.h>
#include <nmmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace quen::um::executables::updater {
namespace {

constexpr std::uint32_t reflected_polynomial = 0x82F63B78u;

constexpr std::array<std::uint32_t, 256> make_table() noexcept
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t reg = i;
        for (int step = 0; step < 8; ++step) {
            reg = (reg & 1u) != 0 ? (reg >> 1) ^ reflected_polynomial : reg >> 1;
        }
        table[i] = reg;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> crc_table = make_table();

// The functions below work on the raw register: no inversion on entry or exit.

std::uint32_t raw_table(std::uint32_t reg, const unsigned char* p, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i) {
        reg = (reg >> 8) ^ crc_table[(reg ^ p[i]) & 0xFFu];
    }
    return reg;
}

std::uint64_t load64(const unsigned char* p) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

__attribute__((target("sse4.2"))) std::uint32_t raw_one_stream(std::uint32_t reg, const unsigned char* p,
                                                                std::size_t n) noexcept
{
    std::uint64_t wide = reg;
    for (; n >= 8; n -= 8, p += 8) {
        wide = _mm_crc32_u64(wide, load64(p));
    }
    reg = static_cast<std::uint32_t>(wide);
    for (; n > 0; --n, ++p) {
        reg = _mm_crc32_u8(reg, *p);
    }
    return reg;
}

// The register after `length` zero bytes is a linear function of the register
// before them: the multiplication by x^(8 * length) modulo the polynomial.
// Its matrix is kept as four tables, one per byte of the register, so that a
// shift costs four look-ups. Appending data B of that length to A then gives
//     raw(r, A + B) = shift(raw(r, A)) ^ raw(0, B),
// which lets independent streams over neighbouring segments be joined.
class zeros_operator {
public:
    explicit zeros_operator(std::size_t length) noexcept
    {
        std::array<std::uint32_t, 32> image{};
        const std::array<unsigned char, 64> zeros{};
        for (int bit = 0; bit < 32; ++bit) {
            std::uint32_t reg = 1u << bit;
            for (std::size_t done = 0; done < length; done += zeros.size()) {
                reg = raw_table(reg, zeros.data(), std::min(zeros.size(), length - done));
            }
            image[bit] = reg;
        }
        for (int byte = 0; byte < 4; ++byte) {
            for (std::uint32_t value = 0; value < 256; ++value) {
                std::uint32_t result = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    if ((value >> bit) & 1u) {
                        result ^= image[byte * 8 + bit];
                    }
                }
                tables_[byte][value] = result;
            }
        }
    }

    std::uint32_t operator()(std::uint32_t reg) const noexcept
    {
        return tables_[0][reg & 0xFFu] ^ tables_[1][(reg >> 8) & 0xFFu] ^ tables_[2][(reg >> 16) & 0xFFu] ^
            tables_[3][reg >> 24];
    }

private:
    std::array<std::array<std::uint32_t, 256>, 4> tables_{};
};

// Segment lengths of the three streams: a long one for the bulk of a block and
// a short one for what is left of it. Multiples of 8, so every stream uses
// whole 8-byte words.
constexpr std::size_t long_segment = 8192;
constexpr std::size_t short_segment = 256;

struct stream_operators {
    zeros_operator long_shift{long_segment};
    zeros_operator short_shift{short_segment};
};

const stream_operators& operators() noexcept
{
    static const stream_operators instance;
    return instance;
}

// The instruction has a latency of three cycles but accepts a new one every
// cycle; three independent registers keep it busy.
__attribute__((target("sse4.2"))) std::uint32_t three_streams(std::uint32_t reg, const unsigned char*& p,
                                                               std::size_t& n, std::size_t segment,
                                                               const zeros_operator& shift) noexcept
{
    while (n >= 3 * segment) {
        std::uint64_t a = reg;
        std::uint64_t b = 0;
        std::uint64_t c = 0;
        const unsigned char* end = p + segment;
        for (const unsigned char* q = p; q < end; q += 8) {
            a = _mm_crc32_u64(a, load64(q));
            b = _mm_crc32_u64(b, load64(q + segment));
            c = _mm_crc32_u64(c, load64(q + 2 * segment));
        }
        reg = shift(shift(static_cast<std::uint32_t>(a)) ^ static_cast<std::uint32_t>(b)) ^
            static_cast<std::uint32_t>(c);
        p += 3 * segment;
        n -= 3 * segment;
    }
    return reg;
}

std::uint32_t raw_three_streams(std::uint32_t reg, const unsigned char* p, std::size_t n) noexcept
{
    if (n >= 3 * short_segment) {
        const auto& ops = operators();
        reg = three_streams(reg, p, n, long_segment, ops.long_shift);
        reg = three_streams(reg, p, n, short_segment, ops.short_shift);
    }
    return raw_one_stream(reg, p, n);
}

} // namespace

bool processor_has_crc32_instruction() noexcept
{
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ecx & bit_SSE4_2) != 0;
}

crc32c_method best_crc32c_method() noexcept
{
    return processor_has_crc32_instruction() ? crc32c_method::hardware : crc32c_method::table;
}

std::uint32_t crc32c_update(std::uint32_t crc, const void* data, std::size_t size, crc32c_method method) noexcept
{
    const auto* p = static_cast<const unsigned char*>(data);
    const std::uint32_t reg = ~crc;
    switch (method) {
    case crc32c_method::hardware:
        return ~raw_three_streams(reg, p, size);
    case crc32c_method::hardware_one_stream:
        return ~raw_one_stream(reg, p, size);
    case crc32c_method::table:
        break;
    }
    return ~raw_table(reg, p, size);
}

std::vector<crc32c_method> crc32c_methods_of_this_processor()
{
    std::vector<crc32c_method> methods{crc32c_method::table};
    if (processor_has_crc32_instruction()) {
        methods.push_back(crc32c_method::hardware_one_stream);
        methods.push_back(crc32c_method::hardware);
    }
    return methods;
}

} // namespace quen::um::executables::updater
