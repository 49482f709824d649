/*
 * Judges folders named for elevated writes by what is on disk. Paths are made absolute and
 * normalised, and are compared by file identity rather than text, so other spellings of the same
 * folder match. The refusal check builds the path one part at a time, checking each part for links
 * and the Windows folder. lies_within climbs parents up to the root. The holds_ checks count only
 * plain files, never folders or reparse points.
 */
#include "install/legacy_folder.hpp"

#include "platform/known_folder.hpp"
#include "branding/product_names.hpp"
#include "platform/file_identity.hpp"

#include <windows.h>

#include <knownfolders.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// Any one of these five names, as a plain file, marks an earlier installation.
constexpr std::array<const wchar_t*, 5> program_file_names{launcher_image_name, updater_image_name,
                                                            legacy_client_image_name, core_image_name,
                                                            uninstaller_image_name};

bool is_plain_file(const fs::path& path)
{
    // A missing path gives INVALID_FILE_ATTRIBUTES and reads as false, as do folders and reparse
    // points, so a link named like a program file does not count.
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

std::string legacy_folder_refusal(const fs::path& folder)
{
    const fs::path full = full_path(folder);
    if (full.relative_path().empty() || full.relative_path() == L".") {
        return "it is a drive root";
    }
    // When the Windows folder cannot be found, only the link check applies.
    const auto windows = get_known_folder_path(FOLDERID_Windows);
    // Every folder on the way, the folder itself included: a link anywhere
    // would send the writes somewhere the path does not show.
    fs::path on_the_way = full.root_path();
    for (const fs::path& part : full.relative_path()) {
        if (part.empty()) {
            continue; // a trailing separator
        }
        on_the_way /= part;
        if (is_link(on_the_way)) {
            return "a junction or symbolic link lies on its path";
        }
        // Compared by identity at every step, so the Windows folder is caught in any spelling, and
        // so is any folder inside it, since the walk passes through it.
        if (windows && same_file_system_object(on_the_way, *windows)) {
            return "it is a system folder";
        }
    }
    return {};
}

bool lies_within(const fs::path& folder, const fs::path& outer)
{
    fs::path on_the_way = full_path(folder);
    for (;;) {
        if (same_file_system_object(on_the_way, outer)) {
            return true;
        }
        fs::path parent = on_the_way.parent_path();
        // At a root, parent_path gives the same path; a relative path ends at empty. Either way
        // the climb stops without a match.
        if (parent == on_the_way || parent.empty()) {
            return false;
        }
        on_the_way = std::move(parent);
    }
}

bool holds_previous_installation(const fs::path& folder)
{
    return std::any_of(program_file_names.begin(), program_file_names.end(),
                       [&folder](const wchar_t* name) { return is_plain_file(folder / name); });
}

bool holds_legacy_client(const fs::path& folder)
{
    return is_plain_file(folder / legacy_client_image_name);
}

} // namespace quen::um::executables::updater
