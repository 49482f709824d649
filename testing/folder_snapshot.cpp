/*
 * Records a folder tree as a map from each relative path to file bytes or a folder marker. It
 * recurses through list_folder, and raises when any folder cannot be listed.
 */
#include "testing/folder_snapshot.hpp"

#include "platform/folder_listing.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quen::um::executables::updater::test_support {
namespace {

// Listed through a handle, so that folders deeper than MAX_PATH are taken too.
void take(const std::filesystem::path& folder, const std::filesystem::path& relative, const std::wstring& left_out,
          folder_snapshot& snapshot)
{
    const auto entries = list_folder(folder / relative);
    if (!entries) {
        throw std::runtime_error("take_folder_snapshot: a folder does not list");
    }
    for (const auto& entry : *entries) {
        // left_out is compared only at the top, where relative is empty, so an entry with that
        // name deeper down is still taken.
        if (relative.empty() && !left_out.empty() && entry.name == left_out) {
            continue;
        }
        const std::filesystem::path name = relative / entry.name;
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // The folder is recorded before it is entered, so an empty folder still shows in the
            // snapshot.
            snapshot[name.wstring()] = "<folder>";
            take(folder, name, left_out, snapshot);
            continue;
        }
        std::ifstream in(folder / name, std::ios::binary);
        // A file that will not open is recorded as "<unreadable>" rather than raising.
        snapshot[name.wstring()] = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<unreadable>";
    }
}

} // namespace

folder_snapshot take_folder_snapshot(const std::filesystem::path& folder, const std::wstring& left_out)
{
    folder_snapshot snapshot;
    take(folder, {}, left_out, snapshot);
    return snapshot;
}

} // namespace quen::um::executables::updater::test_support
