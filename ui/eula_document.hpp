#pragma once
// The end-user agreement, in the notation of eula_grammar.

#include <string>
#include <string_view>

namespace quen::um::executables::updater {

// The agreement as the dialog shows it, naming the maker as company_name and
// the product by its display name.
std::string eula_document();

// The same text naming the given maker, written as UTF-8: with an ASCII name
// the whole text is ASCII.
std::string eula_document_for(std::wstring_view company);

} // namespace quen::um::executables::updater
