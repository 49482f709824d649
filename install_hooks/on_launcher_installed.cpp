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
#include "platform/folder_entries.hpp"
#include "platform/user_rights.hpp"

#include <windows.h>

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

void remove_previous_entries(const fs::path& folder, transaction& transaction)
{
    const auto logger = get_logger(updater_logger_name);
    for_each_folder_entry(folder, [&](const fs::directory_entry& entry) {
        const fs::path& path = entry.path();
        std::error_code ec;
        const fs::file_status status = entry.status(ec);
        if (ec && status.type() != fs::file_type::not_found) {
            throw fs::filesystem_error("directory_entry::status", path, ec);
        }
        if (status.type() == fs::file_type::directory || status.type() == fs::file_type::regular) {
            // The folder is the user's: each removal runs with the user's own
            // rights, so that the file system refuses what the user could not
            // remove by themselves. Only for the call: the logging and the
            // listing need none of it.
            bool removed = false;
            DWORD error = ERROR_SUCCESS;
            {
                const user_rights_scope as_user;
                removed = status.type() == fs::file_type::directory ? transaction.remove_directory(path)
                                                                    : transaction.delete_file(path);
                error = GetLastError();
            }
            if (!removed && status.type() == fs::file_type::directory) {
                logger->error("Failed to remove directory {}: {}", narrow_path_text(path), error);
            } else if (!removed) {
                logger->error("Failed to remove file {}: {}", narrow_path_text(path), error);
            }
        }
    });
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
    // "runtime" and the like hold program files too, and belong to the
    // installation that this update is writing.
    if (lies_within(folder, installation)) {
        logger->warn("Not migrating {}: it lies inside the installation folder", narrow_path_text(folder));
        return;
    }
    if (const auto verdict = judge_legacy_folder(folder); verdict != legacy_folder_verdict::accepted) {
        logger->warn("Not migrating {}: {}", narrow_path_text(folder), describe(verdict));
        return;
    }
    remove_previous_entries(folder, transaction);
    copy_legacy_client(installed_path, folder, transaction);
    record_legacy_folder(location, transaction);
}

void refresh_legacy_client(const fs::path& installed_path, const fs::path& folder, transaction& transaction)
{
    const auto logger = get_logger(updater_logger_name);
    if (const auto verdict = judge_legacy_folder(folder); verdict != legacy_folder_verdict::accepted) {
        logger->warn("Not refreshing the client in {}: {}", narrow_path_text(folder), describe(verdict));
        return;
    }
    if (!holds_legacy_client(folder)) {
        logger->warn("Not refreshing the client in {}: it holds none", narrow_path_text(folder));
        return;
    }
    copy_legacy_client(installed_path, folder, transaction);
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
