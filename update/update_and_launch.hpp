#pragma once
// The work proper of every update start: bring the installation up to date,
// then start the core from a mirror of it.

#include "app/updater_context.hpp"
#include "update/server_settings.hpp"

#include <cstdint>

namespace quen::um::executables::updater {

// Background mode (a core runs, `core_process_id` is not 0): a throttled
// update on this thread; when files changed, a core instance with "--update",
// the end of the old core, then the launch. Interactive mode: the progress
// window on this thread and the update on a worker; when files changed (or
// the window was closed from outside), the installed updater is restarted
// and nothing is launched here.
//
// The launch: the installation mirrored into "runtime", the driver installer
// run from there (exit code 0 required), the core started in protected mode
// with "SID" in its environment, and a wait until it signals
// "Global\TarvendoClientStarted" or exits.
void update_and_launch(updater_context& context);

// The same with settings already chosen.
void update_and_launch(updater_context& context, const server_settings& settings);

// The progress callback of background mode.
void ignore_progress(std::int32_t status, std::uint64_t current, std::uint64_t total);

} // namespace quen::um::executables::updater
