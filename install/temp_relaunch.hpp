#pragma once
// The work proper of an elevated start always runs in a copy of the program
// in the relaunch folder, never in the image that the user, the scheduled
// task or "runas" started. Each relauncher either is that copy already and
// runs its sequence, or makes the copy, starts it with the same command line,
// waits up to 5000 ms for it to confirm on "Global\TarvendoUpdater", and
// returns; the caller then ends the process.

#include "app/updater_context.hpp"

#include <filesystem>
#include <functional>

namespace quen::um::executables::updater {

// The update road: once the copy, the update-and-launch sequence.
void run_update_from_temp(updater_context& context);
// The uninstall road: once the copy, the uninstall of `installation_path`;
// the copy's command line starts with "--uninstall".
void run_uninstall_from_temp(updater_context& context);

// Which start the copy is (the uninstall or the update) and what it runs.
struct relaunch_work {
    bool uninstall = false;
    std::function<void(updater_context&)> sequence;
};

// What both relaunchers do, with the work's switch and sequence.
void relaunch_from_temp(updater_context& context, const relaunch_work& work);

// Lexical and case-sensitive, element by element; either separator, and a run
// of them, counts as one. Nothing is resolved, so another spelling of the same
// file is not the copy.
bool is_running_copy(const std::filesystem::path& own_image, const std::filesystem::path& copy);

} // namespace quen::um::executables::updater
