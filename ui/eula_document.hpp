#pragma once
// The end-user agreement, in the notation of eula_grammar.

#include <string>
#include <string_view>

namespace quen::um::executables::updater {

// The agreement as the dialog shows it, naming the maker as company_name, its
// site as company_url and the product by its display name.
std::string eula_document();

// The same text naming the given maker, with its links below `site` (as
// "https://www.maker.example") and its mail address at the site's domain,
// written as UTF-8: with an ASCII name and site the whole text is ASCII.
std::string eula_document_for(std::wstring_view company, std::wstring_view site);

} // namespace quen::um::executables::updater
