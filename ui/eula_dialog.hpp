#pragma once

namespace quen::um::executables::updater {

// Shows the end-user agreement; true when the user accepted.
bool show_eula_dialog();

} // namespace quen::um::executables::updater
