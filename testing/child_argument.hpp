#pragma once
// A child mode takes one argument; tests that hand it several values join
// them with '|', which no path or flag of theirs holds.

#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

// The values of the argument, at every '|'; empty ones, a last one too, are
// kept, so a child can count what it was given.
std::vector<std::wstring> split_child_argument(const std::wstring& argument);

} // namespace quen::um::executables::updater::test_support
