#include "install_hooks/install_hooks.hpp"

#include "app/logger.hpp"
#include "app/path_format.hpp"
#include "branding/product_names.hpp"
#include "platform/file_identity.hpp"
#include "platform/opened_folder.hpp"
#include "platform/raise.hpp"
#include "platform/relative_open.hpp"
#include "platform/replace_file_whole.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

#include <vector>

namespace quen::um::executables::updater {
namespace {

// The system refuses a transacted open of a file in that place (for
// example on a volume without transactions).
constexpr HRESULT transactional_open_not_allowed = static_cast<HRESULT>(0x80071AB0);
constexpr DWORD fallback_block_size = 65536;

// The folder is one that a value of the user names, and the copy runs
// elevated: a link planted as the client, symbolic or hard, would have it
// overwrite the file that the link reaches. Looked at inside the opened
// folder, as the copy itself is made.
bool client_is_linked(const opened_folder& folder)
{
    const unique_hfile client = folder.open_own_entry(legacy_client_image_name, FILE_READ_ATTRIBUTES, share_everything);
    if (!client) {
        return GetLastError() == ERROR_CANT_ACCESS_FILE;
    }
    return has_other_names(client.get());
}

} // namespace

void copy_legacy_client(const std::filesystem::path& installed_path, const opened_folder& folder,
                        transaction& transaction)
{
    // The copy is refused and the update goes on: a program of the user must
    // not be able to fail every update that delivers the launcher.
    if (client_is_linked(folder)) {
        get_logger(updater_logger_name)
            ->warn("Not copying the client to {}: it is a link or has another name",
                   narrow_path_text(folder.path_of(legacy_client_image_name)));
        return;
    }
    if (transaction.copy_file_into(installed_path, folder, legacy_client_image_name)) {
        return;
    }
    const DWORD copy_error = GetLastError();
    if (HRESULT_FROM_WIN32(copy_error) != transactional_open_not_allowed) {
        raise_win32(0x15b544b91f7248a3, copy_error);
    }

    // The source is read inside the transaction, which holds the launcher
    // just written; the target is written outside it and stays. It replaces
    // the earlier client whole or not at all: a client cut short by a failed
    // read or write would look complete. The new client is made inside the
    // opened folder and renamed over the name there, so a link planted at the
    // name since the check above is replaced, never written through; Wine
    // renames by the name the file was opened under, so the folder must still
    // be in its place just before.
    const unique_hfile source =
        check_last_error(0x23e04149db197df3, transaction.open_file_for_reading(installed_path));
    std::vector<char> buffer(fallback_block_size);
    check_last_error(0x50964812ebdbe77f, replace_entry_whole(folder.handle(), legacy_client_image_name, [&](HANDLE copy) {
        for (;;) {
            DWORD read = 0;
            check_last_error(0x68c408d7a73d87e2,
                             ReadFile(source.get(), buffer.data(), fallback_block_size, &read, nullptr));
            check_last_error(0x2f0ff2299c028011, write_all(copy, buffer.data(), read));
            if (read < fallback_block_size) {
                break;
            }
        }
        if (!folder.still_in_place()) {
            SetLastError(ERROR_CANT_ACCESS_FILE);
            return false;
        }
        return true;
    }));
}

} // namespace quen::um::executables::updater
