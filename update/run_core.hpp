#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quen::um::executables::updater {

// Starts the core image in protected mode with the given arguments and waits
// for its answer: its exit code, or no value when there is no core image or
// the core did not answer in time.
std::optional<std::uint32_t> run_core(const std::wstring& arguments);

} // namespace quen::um::executables::updater
