#pragma once

#include <filesystem>

namespace quen::um::executables::updater::test_support {

// Makes a symbolic link of the host at `link` that points to `target`, with
// the host's ln. Wine shows it as a folder (or file) with the reparse-point
// attribute; its own CreateSymbolicLinkW creates nothing, so this is how a
// test gets a link that a careless removal would go through. Only under Wine.
bool running_under_wine();

void make_host_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Makes `link` a second name of the existing file `target`: CreateHardLinkW,
// or where that fails, the host's ln.
void make_hard_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Renames `from` to `to` with the host's mv, as a program of the user would,
// whatever handles Wine holds inside. Only under Wine.
void move_on_host(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames the folder away to `aside` and puts a host link to `target` in its
// place, the swap that a program of the user can make between two steps of
// an elevated one. Only under Wine.
void swap_for_host_link(const std::filesystem::path& folder, const std::filesystem::path& aside,
                        const std::filesystem::path& target);

// Removes the file with the host's rm, as a process outside Wine would: it
// goes even while a Wine handle holds it without delete sharing. Only under Wine.
void remove_file_on_host(const std::filesystem::path& path);

} // namespace quen::um::executables::updater::test_support
