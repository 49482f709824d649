#pragma once
// Replies for the tests' update servers, built without a host program.

#include <string>
#include <string_view>

namespace quen::um::executables::updater::test_support {

// One TAR entry as the update server sends it: a ustar header with the name
// and the octal size, the data, and padding to 512 bytes.
std::string tar_entry(std::string_view name, std::string_view data);
// The end of an archive: one zero block.
std::string tar_end();

} // namespace quen::um::executables::updater::test_support
