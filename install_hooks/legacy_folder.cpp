#include "install_hooks/legacy_folder.hpp"

#include "branding/product_names.hpp"
#include "platform/file_identity.hpp"

#include <windows.h>

#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

bool is_plain_file(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

fs::path full_path(const fs::path& folder)
{
    std::error_code ec;
    fs::path full = fs::absolute(folder, ec);
    return (ec ? folder : full).lexically_normal();
}

} // namespace

bool lies_within(const fs::path& folder, const fs::path& outer)
{
    fs::path on_the_way = full_path(folder);
    for (;;) {
        if (same_file_system_object(on_the_way, outer)) {
            return true;
        }
        fs::path parent = on_the_way.parent_path();
        if (parent == on_the_way || parent.empty()) {
            return false;
        }
        on_the_way = std::move(parent);
    }
}

bool holds_legacy_client(const fs::path& folder)
{
    return is_plain_file(folder / legacy_client_image_name);
}

} // namespace quen::um::executables::updater
