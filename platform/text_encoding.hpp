#pragma once
// Conversions between wide and narrow text that keep every ASCII code.
// Failure texts travel as UTF-8, which is also what the log file holds.

#include <string>
#include <string_view>

namespace quen::um::executables::updater {

// UTF-8 of the text, cut to at most max_bytes without splitting a character.
std::string to_utf8_bounded(std::wstring_view text, std::size_t max_bytes);

std::string to_utf8(std::wstring_view text);

// Reads UTF-8; text that is not valid UTF-8 is read in the ANSI code page
// instead, so bytes from any source reach the screen as some character.
std::wstring widen_text(std::string_view text);

} // namespace quen::um::executables::updater
