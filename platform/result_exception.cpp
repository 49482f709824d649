#include "platform/result_exception.hpp"

#include "platform/text_encoding.hpp"

#include <fmt/xchar.h>

#include <algorithm>
#include <array>
#include <cwchar>

namespace quen::um::executables::updater {

void GetFailureLogString(wchar_t* buffer, std::size_t size, const failure_record& record) noexcept
{
    if (buffer == nullptr || size == 0) {
        return;
    }
    buffer[0] = L'\0';

    // No formatter is installed for NTSTATUS messages, so that part stays empty.
    std::array<wchar_t, 256> message{};
    const bool from_ntstatus = (record.flags & failure_flag_from_ntstatus) != 0;
    if (!from_ntstatus) {
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(record.hr), 0x0400, message.data(),
                       static_cast<DWORD>(message.size()), nullptr);
        message.back() = L'\0';
    }
    const auto code = static_cast<std::uint32_t>(from_ntstatus ? record.status : record.hr);

    try {
        // Formatting into a bounded buffer cannot overflow; only an
        // allocation inside the library could throw, and then we keep the
        // empty text.
        const auto result = fmt::format_to_n(buffer, size - 1, L"{}\n\n{} ({:#X})", message.data(),
                                             static_cast<std::uint64_t>(record.location), code);
        *result.out = L'\0';
    } catch (...) {
        buffer[0] = L'\0';
    }
}

const char* ResultException::what() const noexcept
{
    if (!text_ready_) {
        try {
            std::array<wchar_t, 2048> wide{};
            GetFailureLogString(wide.data(), wide.size(), record_);
            // At most 1023 bytes, cut on a character boundary.
            text_ = to_utf8_bounded(wide.data(), 1023);
        } catch (...) {
            text_.clear();
        }
        text_ready_ = true;
    }
    return text_.c_str();
}

} // namespace quen::um::executables::updater
