// The crash handler program: started by a crash-reporting client with the
// handles it needs, it watches that client until the client ends.

#include "crash_handler/handler_service.hpp"

#include "platform/dll_search.hpp"
#include "platform/unique_resource.hpp"

#include <curl/curl.h>

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    using namespace quen::um::executables::updater;
    // It runs beside the updater's image, elevated when the updater is: no
    // DLL may come from that folder or the current one.
    restrict_dll_search_to_system_folder();
    int count = 0;
    const unique_hlocal argv_owner(CommandLineToArgvW(GetCommandLineW(), &count));
    auto* const argv = static_cast<wchar_t**>(argv_owner.get());
    if (argv == nullptr) {
        return crash_reporting::handler_exit_bad_arguments;
    }
    const std::vector<std::wstring> arguments(argv + std::min(count, 1), argv + count);
    const auto options = crash_reporting::parse_handler_arguments(arguments);
    if (!options) {
        return crash_reporting::handler_exit_bad_arguments;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return crash_reporting::handler_exit_not_attached;
    }
    const int code = crash_reporting::run_handler(*options);
    curl_global_cleanup();
    return code;
}
