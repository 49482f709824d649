#include "testing/folder_snapshot.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quen::um::executables::updater::test_support {

folder_snapshot take_folder_snapshot(const std::filesystem::path& folder, const std::wstring& left_out)
{
    folder_snapshot snapshot;
    for (auto it = std::filesystem::recursive_directory_iterator(folder); it != decltype(it)(); ++it) {
        const std::wstring name = it->path().lexically_relative(folder).wstring();
        if (it.depth() == 0 && !left_out.empty() && it->path().filename() == left_out) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory()) {
            snapshot[name] = "<folder>";
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        snapshot[name] = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<unreadable>";
    }
    return snapshot;
}

std::vector<std::wstring> folder_entry_names(const std::filesystem::path& folder)
{
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().wstring());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace quen::um::executables::updater::test_support
