#include "testing/host_link.hpp"

#include "testing/child_process.hpp"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace quen::um::executables::updater::test_support {
namespace {

using unix_name_function = char*(__cdecl*)(const wchar_t*);

std::wstring host_path_of(const std::filesystem::path& path)
{
    const auto convert = reinterpret_cast<unix_name_function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) {
        throw std::runtime_error("wine_get_unix_file_name is missing: not running under Wine");
    }
    // The link does not exist yet, so its folder is converted and its name added.
    char* folder = convert(path.parent_path().c_str());
    if (folder == nullptr) {
        throw std::runtime_error("wine_get_unix_file_name failed");
    }
    std::wstring result(folder, folder + std::char_traits<char>::length(folder));
    HeapFree(GetProcessHeap(), 0, folder);
    return result + L"/" + path.filename().wstring();
}

} // namespace

bool running_under_wine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

void make_host_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link)
{
    const std::wstring command_line =
        L"ln -s \"" + host_path_of(target) + L"\" \"" + host_path_of(link) + L"\"";
    // A host program gives no process handle to wait on, so the link's
    // appearance is what tells that it ran.
    (void)start_process(L"Z:\\bin\\ln", command_line);
    for (int i = 0; i < 200; ++i) {
        if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return;
        }
        Sleep(25);
    }
    throw std::runtime_error("ln made no link");
}

void make_hard_link(const std::filesystem::path& target, const std::filesystem::path& link)
{
    if (CreateHardLinkW(link.c_str(), target.c_str(), nullptr)) {
        return;
    }
    const std::wstring command_line = L"ln \"" + host_path_of(target) + L"\" \"" + host_path_of(link) + L"\"";
    (void)start_process(L"Z:\\bin\\ln", command_line);
    for (int i = 0; i < 200; ++i) {
        if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return;
        }
        Sleep(25);
    }
    throw std::runtime_error("ln made no hard link");
}

void remove_file_on_host(const std::filesystem::path& path)
{
    const std::wstring command_line = L"rm -f \"" + host_path_of(path) + L"\"";
    (void)start_process(L"Z:\\bin\\rm", command_line);
    for (int i = 0; i < 200; ++i) {
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return;
        }
        Sleep(25);
    }
    throw std::runtime_error("rm left the file");
}

} // namespace quen::um::executables::updater::test_support
