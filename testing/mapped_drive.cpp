/*
 * Maps a drive letter of the Wine prefix to a folder by making a symbolic link in the prefix's
 * dosdevices folder with the host's ln. The destructor removes that link with the host's rm. The
 * constructor takes the first letter from r to y whose root has no attributes yet.
 */
#include "testing/mapped_drive.hpp"

#include "testing/host_programs.hpp"
#include "testing/unix_program.hpp"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace quen::um::executables::updater::test_support {

mapped_drive::mapped_drive(const std::filesystem::path& target)
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) {
        throw std::runtime_error("no prefix to map a drive in");
    }
    const std::string target_on_host = unix_path(target);
    // A letter whose root already answers is taken; one whose ln fails, for example because
    // another test linked it first, moves on to the next.
    for (char letter = 'r'; letter <= 'y'; ++letter) {
        const std::wstring root{static_cast<wchar_t>(letter - 'a' + 'A'), L':', L'\\'};
        if (GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        // For letter r this is <prefix>/dosdevices/r:, which Wine shows as R:\.
        const std::string link = std::string(prefix) + "/dosdevices/" + letter + ":";
        // ln -T refuses to replace a link that another test made meanwhile.
        if (run_host_program("/bin/ln", {"-s", "-T", target_on_host, link}) == 0) {
            link_ = link;
            root_ = root;
            // The link is removed before throwing, because a constructor that throws never gets
            // its destructor run.
            if (GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES) {
                run_host_program("/bin/rm", {"-f", link_});
                throw std::runtime_error("the mapped drive does not show in the prefix");
            }
            return;
        }
    }
    throw std::runtime_error("no free drive letter to map");
}

mapped_drive::~mapped_drive()
{
    try {
        run_host_program("/bin/rm", {"-f", link_});
    } catch (const std::exception&) {
        // The session's prefix goes with the run.
    }
}

} // namespace quen::um::executables::updater::test_support
