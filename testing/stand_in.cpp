// Stands in for the programs the updater starts (the core, the driver
// installer, the installed updater). Tests copy it under their names and
// steer each copy through the variable TARVENDO_STAND_IN_<its file stem>,
// for example TARVENDO_STAND_IN_tarvendo-anti-cheat, whose value is a list of
// key=value items separated by ';', run in this order:
//   record=<file>     append what this run saw (see below) to that file
//   before_ms=<n>     wait before signalling
//   signal=<name>     set the named event
//   after_ms=<n>      keep running after signalling
//   exit=<n>          the exit code (decimal; default 0)
// A record is the lines "pid=", "command_line=", "current_folder=" and "sid="
// (UTF-8), then "end". Without the variable the program ends at once with 0.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring variable(const std::wstring& name)
{
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) {
        return {};
    }
    return std::wstring(buffer.data(), length);
}

std::wstring own_stem()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring path(buffer.data(), length);
    path = path.substr(path.find_last_of(L"\\/") + 1);
    return path.substr(0, path.find_last_of(L'.'));
}

std::string utf8(const std::wstring& text)
{
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

void record(const std::wstring& file)
{
    wchar_t folder[32768] = {};
    GetCurrentDirectoryW(32768, folder);
    const std::wstring sid = variable(L"SID");
    const std::string text = "pid=" + std::to_string(GetCurrentProcessId()) + "\n" +
        "command_line=" + utf8(GetCommandLineW()) + "\n" + "current_folder=" + utf8(folder) + "\n" +
        "sid=" + utf8(sid) + "\nend\n";
    // Several runs may append to one file; each writes its block at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const HANDLE out = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
            CloseHandle(out);
            return;
        }
        Sleep(20);
    }
}

} // namespace

int wmain()
{
    const std::wstring steps = variable(L"TARVENDO_STAND_IN_" + own_stem());
    int exit_code = 0;
    std::size_t start = 0;
    while (start < steps.size()) {
        std::size_t end = steps.find(L';', start);
        if (end == std::wstring::npos) {
            end = steps.size();
        }
        const std::wstring item = steps.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = item.find(L'=');
        if (equals == std::wstring::npos) {
            continue;
        }
        const std::wstring key = item.substr(0, equals);
        const std::wstring value = item.substr(equals + 1);
        if (key == L"record") {
            record(value);
        } else if (key == L"before_ms" || key == L"after_ms") {
            Sleep(static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10)));
        } else if (key == L"signal") {
            if (const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, value.c_str()); event != nullptr) {
                SetEvent(event);
                CloseHandle(event);
            }
        } else if (key == L"exit") {
            exit_code = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
        }
    }
    return exit_code;
}
