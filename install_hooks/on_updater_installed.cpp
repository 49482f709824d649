#include "install_hooks/install_hooks.hpp"

#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "install_hooks/install_location.hpp"
#include "platform/com_ptr.hpp"
#include "platform/raise.hpp"
#include "platform/user_rights.hpp"

#include <windows.h>

#include <shlobj.h>
#include <shobjidl.h>

#include <stdexcept>

namespace quen::um::executables::updater {

void on_updater_installed(const std::filesystem::path& installed_path, transaction& /*transaction*/)
{
    // An install location means an earlier installation made the shortcut;
    // one that the user deleted since stays deleted.
    if (!read_install_location().empty()) {
        return;
    }
    com_ptr<IShellLinkW> link;
    check_hresult(0x69a5bbfe5616aeb1,
                  CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void()));
    check_hresult(0x2d1a950aa265c463, link->SetPath(installed_path.c_str()));
    check_hresult(0xa686a67c1e27e14e, link->SetDescription(product_display_name));
    com_ptr<IPersistFile> file;
    check_hresult(0xbccef332dd0c956a, link->QueryInterface(IID_IPersistFile, file.put_void()));
    std::optional<std::filesystem::path> shortcut;
    try {
        shortcut = get_shortcut_path();
    } catch (const refused_user_folder& refused) {
        // The shortcut is a convenience: the update goes on without it.
        get_logger(updater_logger_name)->warn("Desktop shortcut not created: {}", refused.what());
        return;
    }
    if (!shortcut) {
        throw std::runtime_error("get_shortcut_path");
    }
    // The desktop is the user's: the file system decides as it would for
    // the user's own programs.
    const user_rights_scope as_user;
    check_hresult(0x7757b98e4c9cb4c1, file->Save(shortcut->c_str(), TRUE));
}

} // namespace quen::um::executables::updater
