#pragma once
// Every conversion between wide and narrow text that the program makes. Each
// keeps the code of every ASCII character; they differ in what they do with
// the rest, which is the rule of the place that uses them.

#include <string>
#include <string_view>

namespace quen::um::executables::updater {

// UTF-8 of the text, cut to at most max_bytes without splitting a character.
std::string to_utf8_bounded(std::wstring_view text, std::size_t max_bytes);

std::string to_utf8(std::wstring_view text);

// Reads UTF-8; text that is not valid UTF-8 is read in the ANSI code page
// instead, so bytes from any source reach the screen as some character.
std::wstring widen_text(std::string_view text);

// Narrows short texts (locale names, the product name, hexadecimal digests)
// in the runtime's current locale. Any conversion error gives an empty string.
std::string to_narrow_string(std::wstring_view text);

// Converts a path's text to the code page that the narrow file functions use:
// UTF-8 when the runtime's current locale is UTF-8, else the ANSI code page
// (or the OEM code page once the file functions were switched to it). A
// character that code page cannot hold raises std::system_error with
// ERROR_NO_UNICODE_TRANSLATION; no best-fit or default character is used.
std::string to_file_system_narrow(std::wstring_view text);

// The conversion of to_file_system_narrow into the given code page (a number
// such as 1252 or 65001), with the same failure.
std::string to_code_page_exact(std::wstring_view text, unsigned int code_page);

// One byte per character: ASCII keeps its code, anything else becomes '?'.
std::string to_ascii_or_question_marks(std::wstring_view text);

} // namespace quen::um::executables::updater
