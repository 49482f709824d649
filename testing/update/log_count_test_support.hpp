#pragma once
// How often a text stands in this process's log file: a test counts before
// and after, since other tests of the program write the same file.

#include "app/logger.hpp"
#include "testing/count_of.hpp"
#include "testing/file_bytes.hpp"

#include <cstddef>
#include <string_view>

namespace quen::um::executables::updater::test_support {

inline std::size_t count_in_log(std::string_view text)
{
    return count_of(file_bytes(compute_log_file_path()), text);
}

} // namespace quen::um::executables::updater::test_support
