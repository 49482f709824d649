#include "entry/updater_main.hpp"
#include "platform/dll_search.hpp"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int)
{
    // Before anything can load a DLL by name: the elevated copy runs from a
    // folder of its own, but the current folder and the search path are
    // still the user's to fill.
    quen::um::executables::updater::restrict_dll_search_to_system_folder();
    return quen::um::executables::updater::updater_main(instance, command_line);
}
