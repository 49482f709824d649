#pragma once
// The notation of the end-user agreement: one text line is one heading or
// paragraph; paragraphs hold words, blanks, web links and e-mail addresses.

#include "peg/peg_parser.hpp"

#include <memory>
#include <string_view>

namespace quen::um::executables::updater {

// Document is the start rule. A paragraph tries an e-mail address before a
// web link, so a web address with a user name reads as an e-mail address.
inline constexpr std::string_view eula_grammar =
    "\n"
    "Document <- (Heading / Paragraph / EmptyLine)*\n"
    "\t\t\t~EmptyLine <- '\\n'\n"
    "\t\t\tSpace <- ' '\n"
    "\t\t\tParagraph <- (Email / Link / Word / Space)+\n"
    "\t\t\tHeading <- '#' ~Space* Paragraph\n"
    "\t\t\tWord <- ('(' / ')' / [^ \\n@]+)\n"
    "\t\t\tLink <- < 'https://' Url >\n"
    "\t\t\tEmail <- < Url '@' Url >\n"
    "\t\t\tUrl <- ('.'? [^ \\n,.)@]+)*\n";

// The Document node of the text under the grammar (eula_grammar but in
// tests). A grammar that does not load, or a text that does not parse to its
// last byte, raises a runtime error: an agreement that cannot be shown in
// full must never count as accepted.
std::shared_ptr<peg::ast> parse_eula_document(std::string_view grammar, std::string_view document);

} // namespace quen::um::executables::updater
