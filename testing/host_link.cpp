/*
 * Makes, moves and removes file system entries with host programs run outside Wine, and checks
 * each result through Wine. Each host call runs to its end through run_host_program. Whether the
 * expected entry exists is then checked with GetFileAttributesW, and any mismatch raises.
 */
#include "testing/host_link.hpp"

#include "testing/host_programs.hpp"
#include "testing/unix_program.hpp"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace quen::um::executables::updater::test_support {
namespace {

bool entry_exists(const std::filesystem::path& path)
{
    // Any attribute result other than INVALID_FILE_ATTRIBUTES counts as existing, whether the
    // entry is a file, a folder or a link.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs the host program to its end; it must have succeeded and left `path`
// existing or gone as expected.
void run_on_host(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& path, bool expect_entry, const char* failure)
{
    const int status = run_host_program(program, arguments);
    // Both the host program's status and what Wine now sees must match; status 0 with the entry
    // still missing raises too.
    if (status != 0 || entry_exists(path) != expect_entry) {
        throw std::runtime_error(std::string(failure) + " (status " + std::to_string(status) + ")");
    }
}

} // namespace

bool running_under_wine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

void make_host_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link)
{
    run_on_host("/bin/ln", {"-s", unix_path(target), unix_path(link)}, link, true, "ln made no link");
}

void make_hard_link(const std::filesystem::path& target, const std::filesystem::path& link)
{
    // The Windows call is tried first; the host's ln runs only when it fails.
    if (CreateHardLinkW(link.c_str(), target.c_str(), nullptr)) {
        return;
    }
    run_on_host("/bin/ln", {unix_path(target), unix_path(link)}, link, true, "ln made no hard link");
}

void move_on_host(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // -T makes mv treat `to` as the new name itself, never as a folder to move `from` into.
    run_on_host("/bin/mv", {"-T", unix_path(from), unix_path(to)}, to, true, "mv moved nothing");
}

void swap_for_host_link(const std::filesystem::path& folder, const std::filesystem::path& aside,
                        const std::filesystem::path& target)
{
    // The folder is moved aside first so that its name is free for the link.
    move_on_host(folder, aside);
    make_host_symbolic_link(target, folder);
}

void remove_file_on_host(const std::filesystem::path& path)
{
    run_on_host("/bin/rm", {"-f", unix_path(path)}, path, false, "rm left the file");
}

} // namespace quen::um::executables::updater::test_support
