#include "install_hooks/install_hooks.hpp"

#include "platform/entry_exists.hpp"
#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "app/path_format.hpp"
#include "install_hooks/install_location.hpp"
#include "install_hooks/legacy_folder.hpp"
#include "install_hooks/legacy_folder_check.hpp"
#include "install_hooks/uninstall_entry.hpp"
#include "platform/file_identity.hpp"
#include "platform/opened_folder.hpp"
#include "platform/user_rights.hpp"

#include <windows.h>

#include <optional>
#include <stdexcept>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// The folder that holds the installed file.
fs::path folder_of(const fs::path& installed_path)
{
    fs::path folder = installed_path.parent_path();
    std::wstring text = folder.native();
    const std::size_t root_length = folder.root_path().native().size();
    while (text.size() > root_length && (text.back() == L'\\' || text.back() == L'/')) {
        text.pop_back();
    }
    return fs::path(std::move(text));
}

// The registered location is the installation folder itself when it is the
// same path part by part, or the same folder in another spelling (letter
// case, a trailing separator, a short name, a link): migrating it would
// delete the installation that this update is writing.
bool is_installation_folder(const fs::path& location, const fs::path& installation)
{
    return location == installation || same_file_system_object(location, installation);
}

// A second name of a file elsewhere: Wine carries a deletion out by the name
// at the last close, which a program of the user can hold off until the
// folder's place leads elsewhere, and the file there would go.
bool has_another_name(const opened_folder& folder, const std::wstring& name)
{
    const unique_hfile entry = folder.open_own_entry(name, FILE_READ_ATTRIBUTES, share_everything);
    return entry && has_other_names(entry.get());
}

// The entries are read through the folder's handle and each one is opened by
// name inside it, so the removals reach what was judged, whatever is put in
// the folder's place or on its way meanwhile. Folders are removed only when
// empty; a link in the folder is refused (and logged) rather than followed,
// and a file with another name is left (with a warning).
void remove_previous_entries(const opened_folder& folder, transaction& transaction)
{
    const auto logger = get_logger(updater_logger_name);
    folder.for_each_entry([&](const std::wstring& name, DWORD attributes) {
        const bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!is_folder && has_another_name(folder, name)) {
            logger->warn("Not removing {}: it has another name", narrow_path_text(folder.path_of(name)));
            return;
        }
        // The folder is the user's: each removal is recorded with the user's
        // own rights (the entry is opened with them, and the commit removes
        // it through that handle), so that the file system refuses what the
        // user could not remove by themselves. Only for the call: the logging
        // and the listing need none of it.
        bool removed = false;
        DWORD error = ERROR_SUCCESS;
        {
            const user_rights_scope as_user;
            removed = is_folder ? transaction.remove_directory_in(folder, name) : transaction.delete_file_in(folder, name);
            error = GetLastError();
        }
        const fs::path path = folder.path_of(name);
        if (!removed && is_folder) {
            logger->error("Failed to remove directory {}: {}", narrow_path_text(path), error);
        } else if (!removed) {
            logger->error("Failed to remove file {}: {}", narrow_path_text(path), error);
        }
    });
}

// Opened once, never through a link, with the user's own rights: what the
// rule judges and what the removals and the copy reach is this handle.
std::optional<opened_folder> open_with_users_rights(const fs::path& folder)
{
    const user_rights_scope as_user;
    return opened_folder::open(folder);
}

void record_legacy_folder(const std::wstring& location, transaction& transaction)
{
    transacted_key key;
    transaction.create_registry_key(HKEY_CURRENT_USER, product_key_path, KEY_SET_VALUE, key);
    key.set_value(legacy_installation_value, REG_SZ, location.c_str(),
                  static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t)));
}

void migrate_previous_installation(const fs::path& installed_path, const std::wstring& location,
                                   const fs::path& installation, transaction& transaction)
{
    const auto logger = get_logger(updater_logger_name);
    const fs::path folder(location);
    const auto opened = open_with_users_rights(folder);
    // "runtime" and the like hold program files too, and belong to the
    // installation that this update is writing.
    if (lies_within(opened ? fs::path(opened->final_path()) : folder, installation)) {
        logger->warn("Not migrating {}: it lies inside the installation folder", narrow_path_text(folder));
        return;
    }
    const auto verdict = opened ? judge_legacy_folder(*opened, folder) : legacy_folder_verdict::not_opened;
    if (verdict != legacy_folder_verdict::accepted) {
        logger->warn("Not migrating {}: {}", narrow_path_text(folder), describe(verdict));
        return;
    }
    remove_previous_entries(*opened, transaction);
    copy_legacy_client(installed_path, *opened, transaction);
    record_legacy_folder(location, transaction);
}

void refresh_legacy_client(const fs::path& installed_path, const fs::path& folder, transaction& transaction)
{
    const auto logger = get_logger(updater_logger_name);
    const auto opened = open_with_users_rights(folder);
    const auto verdict = opened ? judge_legacy_folder(*opened, folder) : judge_legacy_folder(folder);
    if (!opened || verdict != legacy_folder_verdict::accepted) {
        logger->warn("Not refreshing the client in {}: {}", narrow_path_text(folder),
                     describe(verdict == legacy_folder_verdict::accepted ? legacy_folder_verdict::not_opened : verdict));
        return;
    }
    if (!holds_legacy_client(*opened)) {
        logger->warn("Not refreshing the client in {}: it holds none", narrow_path_text(folder));
        return;
    }
    copy_legacy_client(installed_path, *opened, transaction);
}

} // namespace

void on_launcher_installed(const fs::path& installed_path, transaction& transaction)
{
    const std::wstring location = read_install_location();
    const fs::path installation = require_target_installation_path();
    if (!location.empty() && !is_installation_folder(location, installation)) {
        if (entry_exists(location)) {
            migrate_previous_installation(installed_path, location, installation, transaction);
        }
    } else if (const std::wstring legacy = get_legacy_installation_path(); !legacy.empty()) {
        refresh_legacy_client(installed_path, legacy, transaction);
    }
    write_uninstall_entry(folder_of(installed_path), transaction);
}

} // namespace quen::um::executables::updater
