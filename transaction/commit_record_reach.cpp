/*
 * Judges paths from a commit record by their text alone. names_below splits a path into plain
 * entry names below the first listed folder that contains it. key_is_within checks a registry path
 * against its allowed key after refusing any empty name.
 */
#include "transaction/commit_record_reach.hpp"

#include "platform/entry_name_rules.hpp"
#include "platform/path_text.hpp"

namespace quen::um::executables::updater {

std::optional<std::vector<std::wstring>> names_below(const std::wstring& path,
                                                     std::initializer_list<std::wstring_view> folders)
{
    for (std::wstring_view folder : folders) {
        // Trailing separators are dropped, but a drive root such as "C:\\" keeps its one.
        while (folder.size() > 3 && folder.back() == L'\\') {
            folder.remove_suffix(1);
        }
        // The size test refuses the folder itself and the folder followed only by its separator:
        // for "C:\\inst", "C:\\inst\\" has size 8, not above 7 + 1.
        if (folder.empty() || !is_same_or_below(path, folder) || path.size() <= folder.size() + 1) {
            continue;
        }
        std::wstring_view rest = std::wstring_view(path).substr(folder.size());
        // A drive root already ends in its separator, so only other folders have one to skip.
        if (folder.back() != L'\\') {
            rest.remove_prefix(1);
        }
        std::vector<std::wstring> names;
        for (;;) {
            const auto separator = rest.find(L'\\');
            const std::wstring_view name = rest.substr(0, separator);
            if (!is_plain_entry_name(name)) {
                return std::nullopt;
            }
            names.emplace_back(name);
            if (separator == std::wstring_view::npos) {
                return names;
            }
            rest.remove_prefix(separator + 1);
        }
    }
    return std::nullopt;
}

bool key_is_within(const std::wstring& path, const std::wstring& allowed)
{
    if (path.empty() || path.front() == L'\\' || path.back() == L'\\' || path.find(L"\\\\") != std::wstring::npos) {
        return false;
    }
    return is_same_or_below(path, allowed);
}

} // namespace quen::um::executables::updater
