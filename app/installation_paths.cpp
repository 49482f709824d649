/*
 * Derives the product's folders from the shell's known folders, the temporary folder and a
 * registry value. known_folder_joined asks for a folder, passes it through judged_when_elevated,
 * then appends the product's name to the result. Elevated, each folder taken from the user's
 * settings is judged by judge_user_folder, and the judged path replaces the one given; a refused
 * folder raises refused_user_folder. require_judged_installation_folder repeats the check later,
 * once the folder is open, against the path the handle actually holds.
 */
#include "app/installation_paths.hpp"

#include "app/known_folder_path.hpp"
#include "app/path_format.hpp"
#include "crash_reporting/trusted_location.hpp"
#include "platform/opened_folder.hpp"
#include "platform/path_text.hpp"
#include "platform/registry_string.hpp"
#include "platform/text_encoding.hpp"

#include <stdexcept>
#include <windows.h>

#include <knownfolders.h>

#include <fmt/format.h>

#include <system_error>

namespace quen::um::executables::updater {
namespace {

// Any program of the user can rewrite the user's settings, so an elevated
// process takes such a folder only as the rule judged what it opened.
std::filesystem::path judged_when_elevated(const std::filesystem::path& folder, user_folder_reach reach,
                                           const char* role, const std::filesystem::path& named)
{
    // Not elevated, the folder is returned unchanged and unjudged.
    if (!crash_reporting::process_is_elevated()) {
        return folder;
    }
    judged_user_folder judged = judge_user_folder(folder, reach);
    if (judged.verdict != user_folder_verdict::accepted) {
        // The message names the path as the caller knows it (`named`, such as the joined
        // installation path), not the bare known folder.
        throw refused_user_folder(role, named, judged.verdict);
    }
    // The judged path is the folder as it was opened, which can differ in form from the path that
    // was asked about.
    return std::move(judged.path);
}

std::optional<std::filesystem::path> known_folder_joined(const GUID& folder_id, const wchar_t* name,
                                                         user_folder_reach reach, const char* role)
{
    const auto folder = get_known_folder_path(folder_id);
    if (!folder) {
        return std::nullopt;
    }
    // The joined path serves only the error message; the returned path is built again on the
    // judged folder so the name follows its form.
    const std::filesystem::path joined = std::filesystem::path(*folder) / name;
    return judged_when_elevated(*folder, reach, role, joined) / name;
}

} // namespace

refused_user_folder::refused_user_folder(const char* role, const std::filesystem::path& folder,
                                         user_folder_verdict verdict)
    : std::runtime_error(fmt::format("The {} \"{}\" is refused: {}", role, to_utf8(folder.native()), describe(verdict))),
      folder_(folder),
      verdict_(verdict)
{
}

std::optional<std::filesystem::path> get_target_installation_path()
{
    return known_folder_joined(FOLDERID_LocalAppData, product_folder_name, user_folder_reach::own_profile,
                               "installation folder");
}

std::filesystem::path require_target_installation_path()
{
    auto installation = get_target_installation_path();
    // An empty path counts as no path as well.
    if (!installation || installation->empty()) {
        throw std::runtime_error("get_target_installation_path");
    }
    return std::move(*installation);
}

void require_judged_installation_folder(const opened_folder& opened, const std::filesystem::path& derived)
{
    // Not elevated there is nothing to check, the same as in judged_when_elevated.
    if (!crash_reporting::process_is_elevated()) {
        return;
    }
    // The final path names what the handle holds; a link at the folder's
    // place or on its way shows as another path than the derived one.
    if (!path_text_equal(opened.final_path(), without_trailing_separator(derived.native()))) {
        // Any difference between the two paths is reported as link_on_path.
        throw refused_user_folder("installation folder", derived, user_folder_verdict::link_on_path);
    }
    const judged_user_folder parent =
        judge_user_folder(std::filesystem::path(opened.final_path()).parent_path(), user_folder_reach::own_profile);
    if (parent.verdict != user_folder_verdict::accepted) {
        throw refused_user_folder("installation folder", derived, parent.verdict);
    }
}

std::optional<std::filesystem::path> get_shortcut_path()
{
    // The desktop is judged with any_other_folder reach, unlike the installation folder's
    // own_profile.
    return known_folder_joined(FOLDERID_Desktop, shortcut_file_name, user_folder_reach::any_other_folder,
                               "desktop shortcut");
}

std::optional<std::filesystem::path> get_local_marker_path()
{
    // Built on the installation path, so when elevated it is judged the same way and can raise
    // refused_user_folder.
    auto installation = get_target_installation_path();
    if (!installation) {
        return std::nullopt;
    }
    return *installation / local_marker_name;
}

std::filesystem::path get_temp_folder()
{
    // temp_directory_path raises filesystem_error when there is no temporary folder; the same path
    // serves as both the folder and the name in messages.
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    return judged_when_elevated(temp, user_folder_reach::any_other_folder, "temporary folder", temp);
}

std::filesystem::path get_product_temp_path()
{
    return get_temp_folder() / product_folder_name;
}

std::wstring get_legacy_installation_path()
{
    // The tests show empty text for a missing value, a value that is no string and text of 260
    // characters or more.
    std::wstring text = read_registry_string(HKEY_CURRENT_USER, product_key_path, legacy_installation_value);
    if (text.empty()) {
        return {};
    }
    // The error_code overload turns an unreadable path into false instead of raising, so such a
    // folder counts as gone.
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::path(text), ignored)) {
        return {};
    }
    return text;
}

} // namespace quen::um::executables::updater
