#pragma once
// The last stop of a failure that nobody handled: log it and tell the user.

#include "branding/product_names.hpp"
#include "platform/result_exception.hpp"
#include "ui/localized_text.hpp"

#include <exception>

namespace quen::um::executables::updater {

struct window;

inline constexpr localized_text_literal fatal_error_text_literal{L"A fatal error has occurred:\n\n{}"};
inline constexpr localized_text_literal insufficient_privileges_text_literal{
    L"{0} could not be started properly\ndue to insufficient privileges.\n\nIf you are using an anti virus "
    L"software, please make\nsure that {0} has been allowed to\nrun without any limitations."};

// Each returns only when the dialog closes without "OK".
void report_fatal_exception(const std::exception& e);
void report_fatal_result_exception(const ResultException& e);

localized_text make_fatal_error_text(const std::exception& e);

// The text the fatal-error dialog shows for a ResultException: the
// insufficient-privileges text for access denied, else the failure text.
localized_text make_fatal_result_text(const ResultException& e);

// The "OK" action: ends the process at once with 0, without any clean-up.
[[noreturn]] void exit_on_ok(window& ignored);

} // namespace quen::um::executables::updater
