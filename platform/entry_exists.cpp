#include "platform/entry_exists.hpp"

#include <windows.h>

#include <system_error>

namespace quen::um::executables::updater {
namespace {

// The errors that mean "there is no such entry", as opposed to "cannot tell".
bool means_absent(const std::error_code& error)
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
    // MinGW's library reports some of these as errno values.
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

} // namespace

bool entry_exists(const std::filesystem::path& path)
{
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    if (error && !means_absent(error)) {
        throw std::filesystem::filesystem_error("exists", path, error);
    }
    return exists && !error;
}

} // namespace quen::um::executables::updater
