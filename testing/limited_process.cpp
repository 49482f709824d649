/*
 * Starts children under the linked limited token. linked_token asks the current token for it, and
 * environment_block merges the requested variables into this process's environment.
 * start_limited_copy builds the command line and hands the token and the block to start_process.
 */
#include "testing/limited_process.hpp"

#include "platform/unique_resource.hpp"

#include <cwctype>
#include <stdexcept>
#include <vector>

namespace quen::um::executables::updater::test_support {
namespace {

std::wstring upper(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    return text;
}

// The inherited block with the given variables put in; names compare without
// case, as the platform's do.
std::vector<wchar_t> environment_block(const std::map<std::wstring, std::wstring>& changes)
{
    std::map<std::wstring, std::wstring> variables;
    const wchar_t* inherited = GetEnvironmentStringsW();
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text = entry;
        // The search starts at 1 so that names beginning with '=', such as "=C:", keep that sign;
        // entries with no later '=' are dropped.
        const std::size_t equals = text.find(L'=', 1);
        if (equals != std::wstring::npos) {
            // Keyed by the upper-cased name, the map merges names that differ only in case and
            // yields the block sorted without regard to case.
            variables[upper(text.substr(0, equals))] = text;
        }
    }
    FreeEnvironmentStringsW(const_cast<wchar_t*>(inherited));
    for (const auto& [name, value] : changes) {
        // A change replaces the inherited entry and keeps the caller's spelling of the name.
        variables[upper(name)] = name + L"=" + value;
    }
    std::vector<wchar_t> block;
    for (const auto& [name, entry] : variables) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    // A second terminator ends the block, as the platform's block format needs.
    block.push_back(L'\0');
    return block;
}

} // namespace

unique_handle linked_token()
{
    unique_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        throw std::runtime_error("OpenProcessToken failed: " + std::to_string(GetLastError()));
    }
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenLinkedToken, &linked, sizeof(linked), &size)) {
        throw std::runtime_error("GetTokenInformation(TokenLinkedToken) failed: " + std::to_string(GetLastError()));
    }
    // The caller owns the linked token; the token opened above is only used to ask for it.
    return unique_handle(linked.LinkedToken);
}

child_process start_limited_copy(const std::wstring& image, const std::wstring& name, const std::wstring& argument,
                                 const std::map<std::wstring, std::wstring>& environment)
{
    const unique_handle limited = linked_token();
    // For name relaunch and argument x this gives "<image>" --tarvendo-test-child=relaunch "x"; an
    // empty argument adds nothing.
    std::wstring command_line = L"\"" + image + L"\" --tarvendo-test-child=" + name;
    if (!argument.empty()) {
        command_line += L" \"" + argument + L"\"";
    }
    const std::vector<wchar_t> block = environment_block(environment);
    return start_process(image, command_line, limited.get(), block.data());
}

child_process start_limited_child(const std::wstring& name, const std::wstring& argument,
                                  const std::map<std::wstring, std::wstring>& environment)
{
    return start_limited_copy(this_executable_path(), name, argument, environment);
}

} // namespace quen::um::executables::updater::test_support
