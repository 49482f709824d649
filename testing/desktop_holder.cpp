// Holds Wine's desktop for a whole test session. Wine starts its desktop
// process on demand for the first program that needs a window and ends it
// once no program uses the desktop any more; started on demand it inherits
// that program's output, which it then keeps open after the program has
// ended (ctest waits for it until its time limit), and windows asked for while
// it is still starting fail. The test session starts this program before any
// test, with its output going nowhere: it makes a hidden window, which starts
// the desktop and waits for it, tells the session by creating the file given
// as its only argument, and then waits until the session ends it.
#include "platform/unique_resource.hpp"

#include <windows.h>

namespace {

LRESULT CALLBACK holder_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    return DefWindowProcW(window, message, w, l);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        return 2;
    }
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = holder_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TarvendoTestDesktopHolder";
    if (!RegisterClassW(&window_class)) {
        return 3;
    }
    const HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                        window_class.hInstance, nullptr);
    if (!window || !GetDesktopWindow()) {
        return 4;
    }
    if (!quen::um::executables::updater::unique_hfile(
            CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))) {
        return 5;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    return 0;
}
