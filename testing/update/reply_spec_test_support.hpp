#pragma once
// Pieces of what the tests' update server and its archive builder are told
// to make (testing/update_server.py), as JSON.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

// A file of the archive: `size` bytes of the server's pattern for `seed`.
inline nlohmann::json archive_entry(const std::string& name, std::size_t size, int seed)
{
    return {{"name", name}, {"size", size}, {"seed", seed}};
}

// An archive of the entries, made by Python's tarfile or GNU tar ("gnutar")
// in the format. A vector, not a json: a braced list of one entry would make
// a json object.
inline nlohmann::json archive_part(const std::vector<nlohmann::json>& entries, const std::string& tool,
                                   const std::string& format)
{
    return {{"archive", {{"tool", tool}, {"format", format}, {"entries", entries}}}};
}

} // namespace quen::um::executables::updater::test_support
