#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quen::um::executables::updater {

// Where run_core looks for the core image.
enum class core_search {
    // The first that exists of: the current folder's "runtime" folder, the
    // current folder itself, the installation's "runtime" folder.
    current_folder_first,
    // Only the installation's "runtime" folder. An elevated process takes
    // this: its current folder is whatever its starter chose ("runas" hands
    // the caller's own over), and it would start the image found there with
    // full rights.
    installation_only,
};

// Starts the core image in protected mode with the given arguments and waits
// up to 5000 ms for its "TarvendoMediator" handshake or its end; after the
// handshake it waits for the end without a limit. Gives the core's exit
// code, or no value when there is no core image (nothing is started) or the
// core did not answer in time (it is left running, and a warning is logged).
std::optional<std::uint32_t> run_core(const std::wstring& arguments,
                                      core_search search = core_search::current_folder_first);

} // namespace quen::um::executables::updater
