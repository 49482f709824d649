#pragma once

#include "platform/failure_record.hpp"

#include <exception>
#include <string>

namespace quen::um::executables::updater {

// What a failed system call raises. Handlers read the HRESULT; what() gives
// the failure text, computed on first use and then kept.
class ResultException : public std::exception {
public:
    explicit ResultException(const failure_record& record) noexcept : record_(record) {}

    const failure_record& GetFailureInfo() const noexcept { return record_; }
    HRESULT GetErrorCode() const noexcept { return record_.hr; }

    const char* what() const noexcept override;

private:
    failure_record record_;
    mutable std::string text_;
    mutable bool text_ready_ = false;
};

// Writes the failure text of a record: the system's message for the code, two
// line feeds, the site's identifier in decimal and the code in hexadecimal.
// A text longer than size - 1 is cut.
void GetFailureLogString(wchar_t* buffer, std::size_t size, const failure_record& record) noexcept;

} // namespace quen::um::executables::updater
