#pragma once
// The real installation folder of the test prefix, emptied for each test.

#include <filesystem>
#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

// The installation folder, emptied (created when missing).
std::filesystem::path fresh_installation_folder();

// Names of the folder's entries, sorted; sub-folders end in '/'.
std::vector<std::string> listing(const std::filesystem::path& folder);

// Whether this process left staged transaction data behind.
bool staged_data_left();

} // namespace quen::um::executables::updater::test_support
