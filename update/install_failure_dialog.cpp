/*
 * Builds a message dialog with the install-failure text and a single "Exit" button bound to
 * exit_with_failure, then shows it. The path argument is unused.
 */
#include "update/install_failure_dialog.hpp"

#include "ui/message_dialog.hpp"

#include <cstdlib>

namespace quen::um::executables::updater {
namespace {

constexpr localized_text_literal install_failure_text{
    L"Failed to correctly install the Anti-Cheat.\nPlease send this error to support and try restarting the "
    L"application."};
constexpr localized_text_literal exit_label{L"Exit"};

} // namespace

void report_install_failure([[maybe_unused]] const std::filesystem::path& core_image)
{
    message_dialog dialog;
    dialog.message = localized_text(install_failure_text);
    dialog.buttons.emplace_back(exit_label, exit_with_failure);
    show_message_dialog(dialog);
}

void exit_with_failure(window&)
{
    // std::exit runs the registered exit clean-up. The exit code -1 reads as 0xFFFFFFFF when taken
    // as an unsigned process code.
    std::exit(-1);
}

} // namespace quen::um::executables::updater
