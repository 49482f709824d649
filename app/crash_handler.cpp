#include "app/crash_handler.hpp"

#include <array>
#include <fstream>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

// The errors that mean "there is no such file", as opposed to "cannot tell".
bool means_not_found(const std::error_code& error)
{
    if (error.category() == std::system_category()) {
        switch (error.value()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_NAME:
            return true;
        default:
            return false;
        }
    }
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

bool handler_exists(const std::filesystem::path& handler)
{
    std::error_code error;
    const bool exists = std::filesystem::exists(handler, error);
    if (error && !means_not_found(error)) {
        throw std::filesystem::filesystem_error("exists", handler, error);
    }
    return exists && !error;
}

bool extract_handler(HINSTANCE module, const std::filesystem::path& handler)
{
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(crash_handler_resource_id),
                                         crash_handler_resource_type);
    if (resource == nullptr) {
        return false;
    }
    const DWORD size = SizeofResource(module, resource);
    const HGLOBAL loaded = size == 0 ? nullptr : LoadResource(module, resource);
    const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
    if (bytes == nullptr) {
        return false;
    }
    std::ofstream out(handler, std::ios::binary | std::ios::out | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    out.flush();
    // A handler left half written is not removed: the next start finds it
    // present and uses it.
    return static_cast<bool>(out);
}

} // namespace

std::filesystem::path crash_handler_path()
{
    std::array<wchar_t, MAX_PATH> module_path{};
    (void)GetModuleFileNameW(nullptr, module_path.data(), static_cast<DWORD>(module_path.size()));
    return std::filesystem::path(module_path.data()).replace_filename(crash_handler_file_name);
}

int initialize_crash_handler(HINSTANCE module, crash_reporter_client& client, std::string_view database_name)
{
    (void)client;
    (void)database_name;
    const std::filesystem::path handler = crash_handler_path();
    if (!handler_exists(handler) && !extract_handler(module, handler)) {
        return crash_handler_extraction_failed;
    }
    // The crash library is not part of this build yet, so no handler can be
    // started: say so instead of claiming a connected client.
    return crash_handler_start_failed;
}

} // namespace quen::um::executables::updater
