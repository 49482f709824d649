#include "install_hooks/install_hooks.hpp"

#include "app/logger.hpp"
#include "app/path_format.hpp"
#include "branding/product_names.hpp"
#include "platform/file_identity.hpp"
#include "platform/raise.hpp"
#include "platform/unique_resource.hpp"
#include "platform/unlinked_file.hpp"

#include <windows.h>

#include <vector>

namespace quen::um::executables::updater {
namespace {

// The system refuses a transacted open of a file in that place (for
// example on a volume without transactions).
constexpr HRESULT transactional_open_not_allowed = static_cast<HRESULT>(0x80071AB0);
constexpr DWORD fallback_block_size = 65536;

} // namespace

void copy_legacy_client(const std::filesystem::path& installed_path, const std::filesystem::path& folder,
                        transaction& transaction)
{
    const std::filesystem::path target = folder / legacy_client_image_name;
    // The folder is one that a value of the user names, and the copy runs
    // elevated: a link planted as the client, symbolic or hard, would have it
    // overwrite the file that the link reaches. The copy is refused and the
    // update goes on: a program of the user must not be able to fail every
    // update that delivers the launcher.
    if (is_link(target) || has_other_hard_links(target)) {
        get_logger(updater_logger_name)
            ->warn("Not copying the client to {}: it is a link or has another name", narrow_path_text(target));
        return;
    }
    if (transaction.copy_file(installed_path, target)) {
        return;
    }
    const DWORD copy_error = GetLastError();
    if (HRESULT_FROM_WIN32(copy_error) != transactional_open_not_allowed) {
        raise_win32(0x15b544b91f7248a3, copy_error);
    }

    // The source is read inside the transaction, which holds the launcher
    // just written; the target is written outside it and stays.
    const unique_hfile source =
        check_last_error(0x23e04149db197df3, transaction.open_file_for_reading(installed_path));
    // Outside the transaction, the link checks above and the open are two
    // steps: the open itself refuses a link as well.
    const unique_hfile copy = check_last_error(
        0x50964812ebdbe77f, open_unlinked_file(target, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS));
    std::vector<char> buffer(fallback_block_size);
    for (;;) {
        DWORD read = 0;
        check_last_error(0x68c408d7a73d87e2,
                         ReadFile(source.get(), buffer.data(), fallback_block_size, &read, nullptr));
        DWORD written = 0;
        check_last_error(0x2f0ff2299c028011, WriteFile(copy.get(), buffer.data(), read, &written, nullptr));
        // A short write would leave a truncated client that looks complete.
        if (written != read) {
            raise_win32(0x2f0ff2299c028011, ERROR_WRITE_FAULT);
        }
        if (read < fallback_block_size) {
            break;
        }
    }
}

} // namespace quen::um::executables::updater
