#pragma once
// The one scheduled task, "Tarvendo Game Manager", in the root folder of the
// Task Scheduler: it starts the installed updater with the highest run level
// its user has, which is how a non-elevated start gets an elevated instance
// without a prompt. Each operation needs the multithreaded COM apartment and
// the process's COM security that start-up sets.

#include "branding/product_names.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quen::um::executables::updater {

// Creates the task or replaces its definition (a task disabled by hand is
// enabled again). Its action starts the updater in `installation_folder`, never
// the image that registers it.
void register_updater_task(const std::wstring& installation_folder);

// Asks the Task Scheduler to run the task with `command_line` as its argument
// and returns once the request is accepted. A task that is not ready raises
// 0x80070015; a negative last result of the task raises that result.
void run_updater_task(std::wstring_view command_line);

// Raises the Task Scheduler's error when there is no such task.
void delete_updater_task();

} // namespace quen::um::executables::updater
