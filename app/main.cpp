#include "app/logger.hpp"

#include <windows.h>

// The start-up sequence comes with its own module; until then the entry only
// proves that the program starts, logs and ends.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    quen::um::executables::updater::get_logger("updater-executable")->warn("tarvendo-updater started");
    return 0;
}
