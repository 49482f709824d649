/*
 * Reads the process token's user SID and gives its string form, or an empty string at the first
 * step that fails.
 */
#include "platform/own_sid.hpp"

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <sddl.h>

#include <vector>

namespace quen::um::executables::updater {

std::wstring own_sid_text()
{
    unique_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return {};
    }
    DWORD size = 0;
    // This first call only asks for the size and is expected to fail. A size of zero afterwards
    // means the token could not be read.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return {};
    }
    // The text is copied into the returned std::wstring before `owned` frees the buffer at scope
    // end.
    const unique_hlocal owned(text);
    return text;
}

} // namespace quen::um::executables::updater
