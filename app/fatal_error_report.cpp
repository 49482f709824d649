/*
 * Reports a failure that nothing else handled: it logs the failure's text, then shows a dialog
 * with one OK button whose message depends on the failure. Both report functions log before
 * showing, so the log line is written even when the dialog never returns. show_message_dialog
 * blocks until the dialog ends. OK runs exit_on_ok, which ends the process with 0 from inside the
 * dialog; any other way of closing it returns to the caller.
 */
#include "app/fatal_error_report.hpp"

#include "app/logger.hpp"
#include "platform/text_encoding.hpp"
#include "ui/message_dialog.hpp"

#include <unistd.h>

namespace quen::um::executables::updater {
namespace {

// Equal to E_ACCESSDENIED, the HRESULT form of the Win32 error ERROR_ACCESS_DENIED.
constexpr HRESULT access_denied = static_cast<HRESULT>(0x80070005u);

// The dialog must show even when the log cannot be written.
void log_fatal(const std::exception& e) noexcept
{
    try {
        // Catching everything keeps the noexcept promise; an escaping exception would terminate
        // the process before the dialog shows.
        get_logger(updater_logger_name)->error("A fatal error has occurred: {}", e.what());
    } catch (...) {
    }
}

// Returns only when the dialog closes without "OK".
void show_fatal_error_dialog(localized_text message)
{
    message_dialog dialog;
    dialog.message = std::move(message);
    dialog.buttons.emplace_back(localized_text_literal{L"OK"}, exit_on_ok);
    show_message_dialog(dialog);
}

} // namespace

localized_text make_fatal_error_text(const std::exception& e)
{
    // what() is narrow text, so it is widened before formatting; the tests show UTF-8 bytes
    // arriving as their single character.
    return format_localized_text(localized_text(fatal_error_text_literal), widen_text(e.what()));
}

localized_text make_fatal_result_text(const ResultException& e)
{
    // Only this exact code gets the privileges text; every other code falls back to the generic
    // text.
    if (e.GetErrorCode() == access_denied) {
        return format_localized_text(localized_text(insufficient_privileges_text_literal), product_display_name);
    }
    return make_fatal_error_text(e);
}

void report_fatal_exception(const std::exception& e)
{
    log_fatal(e);
    show_fatal_error_dialog(make_fatal_error_text(e));
}

void report_fatal_result_exception(const ResultException& e)
{
    log_fatal(e);
    show_fatal_error_dialog(make_fatal_result_text(e));
}

void exit_on_ok(window&)
{
    // _exit skips destructors, atexit handlers and stream flushing.
    _exit(0);
}

} // namespace quen::um::executables::updater
