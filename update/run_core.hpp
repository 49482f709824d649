#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quen::um::executables::updater {

// Starts the core image in protected mode with the given arguments and waits
// up to 5000 ms for its "TarvendoMediator" handshake or its end; after the
// handshake it waits for the end without a limit. Gives the core's exit
// code, or no value when there is no core image (nothing is started) or the
// core did not answer in time (it is left running, and a warning is logged).
//
// The image is the first that exists of: the current folder's "runtime"
// folder, the current folder itself, the installation's "runtime" folder.
std::optional<std::uint32_t> run_core(const std::wstring& arguments);

} // namespace quen::um::executables::updater
