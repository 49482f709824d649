#pragma once
// What runs after a file of the update has been written, while the update's
// transaction is still open.

#include "transaction/transaction.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace quen::um::executables::updater {

using post_install_hook = void (*)(const std::filesystem::path& installed_path, transaction& transaction);

// File name (the last path component, compared exactly) to its hook:
// "tarvendo-updater.exe" and "tarvendo-launcher.exe". Built on first use.
const std::map<std::wstring, post_install_hook>& post_install_hooks();

// The reader's completion callback of one update: marks the update as one
// that wrote a file, then runs that file's hook, if it has one. A hook's error
// leaves through the reader and abandons the update.
struct on_file_extracted {
    bool& updated;
    void operator()(const std::filesystem::path& target, transaction& transaction) const;
};

} // namespace quen::um::executables::updater
