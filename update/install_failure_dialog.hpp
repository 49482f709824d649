#pragma once
// What the user sees when the core cannot be started after an update. Each
// failure logs its own reason before it shows the dialog.

#include <filesystem>

namespace quen::um::executables::updater {

struct window;

// Shows the dialog with its one button, "Exit", and returns when the dialog
// is closed another way.
void report_install_failure(const std::filesystem::path& core_image);

// The "Exit" action: the normal process exit with -1, so the clean-up
// registered for the exit runs.
[[noreturn]] void exit_with_failure(window& ignored);

} // namespace quen::um::executables::updater
