#pragma once

namespace quen::um::executables::updater {

// Every DLL that the process loads from here on comes from the system folder
// only, never from the program's own folder or the current folder, where
// another program of the user may have put one. The first act of every
// process of the program; a failure ends the process at once, since running
// on without it is what a planted DLL needs.
void restrict_dll_search_to_system_folder() noexcept;

} // namespace quen::um::executables::updater
