#include "update/run_core.hpp"

#include <stdexcept>

namespace quen::um::executables::updater {

std::optional<std::uint32_t> run_core(const std::wstring&)
{
    throw std::runtime_error("run_core is not available yet");
}

} // namespace quen::um::executables::updater
