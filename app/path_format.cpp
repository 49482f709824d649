/*
 * quote_path goes through the header's wide path formatter; narrow_path_text converts the native
 * text to the file-system code page.
 */
#include "app/path_format.hpp"

#include "platform/text_encoding.hpp"

namespace quen::um::executables::updater {

std::wstring quote_path(const std::filesystem::path& path)
{
    return fmt::format(L"{}", path);
}

std::string narrow_path_text(const std::filesystem::path& path)
{
    return to_file_system_narrow(path.native());
}

} // namespace quen::um::executables::updater
