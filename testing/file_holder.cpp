// Another program that holds a file open without any sharing, as a scanner or
// an editor may: tarvendo_file_holder.exe FILE READY RELEASE opens (or makes)
// FILE, then makes READY, and lets go once RELEASE exists (or after two
// minutes, in case a test leaves it).
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        return 2;
    }
    const HANDLE held = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return 3;
    }
    const HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) {
        return 4;
    }
    CloseHandle(ready);
    // The test's script on the host has no event to set here, so it says
    // "release" with a file.
    for (int waited = 0; waited < 120000 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; waited += 50) {
        Sleep(50);
    }
    CloseHandle(held);
    return 0;
}
