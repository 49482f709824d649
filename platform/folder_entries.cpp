#include "platform/folder_entries.hpp"

#include <system_error>

namespace quen::um::executables::updater {

namespace fs = std::filesystem;

void for_each_folder_entry(const fs::path& folder, const std::function<void(const fs::directory_entry&)>& visit)
{
    // The error-code forms, so that a failure names the step that failed and
    // keeps the system's code.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        throw fs::filesystem_error("directory_iterator::directory_iterator", folder, ec);
    }
    const fs::directory_iterator end;
    while (it != end) {
        visit(*it);
        it.increment(ec);
        if (ec) {
            throw fs::filesystem_error("directory_iterator::operator++", folder, ec);
        }
    }
}

} // namespace quen::um::executables::updater
