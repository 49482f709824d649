#pragma once
// CRC-32C (Castagnoli): reflected polynomial 0x82F63B78, initial value and
// final exclusive-or 0xFFFFFFFF. Check value of "123456789": 0xE3069283.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quen::um::executables::updater {

enum class crc32c_method {
    table,               // one byte per step through the 256-entry table
    hardware_one_stream, // the processor's CRC32 instruction, eight bytes at a time
    hardware,            // three independent instruction streams per block, combined
};

// Whether the processor reports SSE4.2 (CPUID leaf 1, ECX bit 20), which
// brings the CRC32 instruction. Asked afresh on every call.
bool processor_has_crc32_instruction() noexcept;

// Every method this processor can run, the table first.
std::vector<crc32c_method> crc32c_methods_of_this_processor();

// The fastest method this processor offers.
crc32c_method best_crc32c_method() noexcept;

// Continues a finished checksum (0 for no bytes yet) over more bytes, so
// blocks chain: update(update(0, a), b) == update(0, a + b). The hardware
// methods need processor_has_crc32_instruction().
std::uint32_t crc32c_update(std::uint32_t crc, const void* data, std::size_t size, crc32c_method method) noexcept;

} // namespace quen::um::executables::updater
