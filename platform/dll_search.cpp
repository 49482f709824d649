/*
 * Narrows the default DLL search of later loads to the system folder, and ends the process when
 * that call fails.
 */
#include "platform/dll_search.hpp"

#include "platform/raise.hpp"

#include <windows.h>

namespace quen::um::executables::updater {
void restrict_dll_search_to_system_folder() noexcept
{
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        fail_fast_last_error(0x93d4b60e2a7f18c5);
    }
}

} // namespace quen::um::executables::updater
