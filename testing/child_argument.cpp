/*
 * Cuts a child argument at each '|'. For example, "a||b|" gives "a", "", "b" and "", and an empty
 * argument gives one empty field.
 */
#include "testing/child_argument.hpp"

namespace quen::um::executables::updater::test_support {

std::vector<std::wstring> split_child_argument(const std::wstring& argument)
{
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    for (std::size_t bar; (bar = argument.find(L'|', start)) != std::wstring::npos; start = bar + 1) {
        fields.push_back(argument.substr(start, bar - start));
    }
    fields.push_back(argument.substr(start));
    return fields;
}

} // namespace quen::um::executables::updater::test_support
