/*
 * Text-level path helpers: an ordinal, case-blind comparison, a prefix test bounded at separators,
 * and growing-buffer wrappers around the full-path and long-path calls.
 */
#include "platform/path_text.hpp"

#include <windows.h>

namespace quen::um::executables::updater {

bool path_text_equal(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
        CSTR_EQUAL;
}

bool is_same_or_below(std::wstring_view inner, std::wstring_view outer)
{
    // Example: with outer "C:\a" and inner "C:\ab", the first four characters match, but inner[4]
    // is 'b' and not a separator, so the result is false.
    if (outer.empty() || inner.size() < outer.size() || !path_text_equal(inner.substr(0, outer.size()), outer)) {
        return false;
    }
    // An outer path that ends in a separator, such as "C:\", already bounds the prefix on its own.
    return inner.size() == outer.size() || outer.back() == L'\\' || inner[outer.size()] == L'\\';
}

std::wstring without_trailing_separator(std::wstring path)
{
    // Keeping at least three characters leaves "C:\" whole, while "C:\dir\\" shrinks to "C:\dir".
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    return path;
}

std::optional<std::wstring> full_path_text(const std::wstring& path)
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) {
            return std::nullopt;
        }
        // When the buffer is too small, the call returns the size it needs with the terminator
        // counted, so the buffer grows to that and the call runs again. A length below the buffer
        // size is the written text.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length);
    }
}

std::wstring long_path_text(const std::wstring& path)
{
    std::wstring buffer(path.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        // Zero means failure, for instance a path that does not exist, and the input comes back
        // unchanged.
        if (length == 0) {
            return path;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length);
    }
}

} // namespace quen::um::executables::updater
