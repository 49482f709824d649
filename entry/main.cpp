#include "entry/updater_main.hpp"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int)
{
    return quen::um::executables::updater::updater_main(instance, command_line);
}
