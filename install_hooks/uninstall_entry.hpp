#pragma once

#include "transaction/transaction.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace quen::um::executables::updater {

// The nine values of the per-user uninstall entry for an installation in
// `folder`, by value name.
std::map<std::wstring, std::wstring> uninstall_entry_values(const std::filesystem::path& folder);

// Writes them inside the transaction; the parent key is opened (or created)
// outside it. Failures are passed over: the next launcher update tries again.
void write_uninstall_entry(const std::filesystem::path& folder, transaction& transaction);

} // namespace quen::um::executables::updater
