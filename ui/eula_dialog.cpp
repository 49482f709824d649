#include "ui/eula_dialog.hpp"

#include <stdexcept>

namespace quen::um::executables::updater {

bool show_eula_dialog()
{
    throw std::runtime_error("show_eula_dialog is not available yet");
}

} // namespace quen::um::executables::updater
