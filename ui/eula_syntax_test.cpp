/*
 * Tests the agreement notation: that eula_grammar loads, that a table of texts parses to the
 * expected tree, and that parse_eula_document raises in both of its failure cases. Each tree is
 * compared as the one-line text that syntax_tree_text prints, where a node with children reads
 * Name(children) and a token reads Name"matched text". The cases show which rule claims a run of
 * characters, and where a link or address stops.
 */
#include "ui/eula_syntax.hpp"

#include "testing/case_name.hpp"
#include "testing/peg/syntax_tree_text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quen::um::executables::updater {
namespace {

using test_support::syntax_tree_text;

TEST(EulaGrammar, Loads)
{
    // Building the parser loads the grammar, which raises if the grammar does not load, so a clean
    // construction is the whole test.
    EXPECT_NO_THROW(peg::parser{eula_grammar});
}

// The name, the agreement text to parse, and the tree text that syntax_tree_text must print for
// it.
struct syntax_case : test_support::named_case {
    std::string text;
    std::string tree;
};

class EulaSyntax : public testing::TestWithParam<syntax_case> {};

// The whole text must parse, because parse_eula_document raises otherwise, so every case is also a
// full-parse check.
TEST_P(EulaSyntax, ParsesToTheTreeTheLayoutReads)
{
    EXPECT_EQ(syntax_tree_text(parse_eula_document(eula_grammar, GetParam().text)), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, EulaSyntax,
    testing::Values(
        syntax_case{"EmptyText", "", "Document()"},
        syntax_case{"LinesWithoutEmptyLineBetween", "a\nb\n", "Document(Paragraph(Word\"a\") Paragraph(Word\"b\"))"},
        syntax_case{"EmptyLinesLeaveNoNodes", "\n\na\n\n\n\nb\n",
                    "Document(Paragraph(Word\"a\") Paragraph(Word\"b\"))"},
        syntax_case{"LastLineWithoutLineFeed", "a b", "Document(Paragraph(Word\"a\" Space\" \" Word\"b\"))"},
        syntax_case{"ParenthesisAtTheStartIsAWordOfItsOwn", "(see x)\n",
                    "Document(Paragraph(Word\"(\" Word\"see\" Space\" \" Word\"x)\"))"},
        syntax_case{"LinkEndsBeforeAFullStop", "https://a.example/x.\n",
                    "Document(Paragraph(Link\"https://a.example/x\" Word\".\"))"},
        syntax_case{"LinkEndsBeforeAComma", "https://a.example/x, y\n",
                    "Document(Paragraph(Link\"https://a.example/x\" Word\",\" Space\" \" Word\"y\"))"},
        syntax_case{"LinkEndsBeforeAClosingParenthesis", "(https://a.example/x)\n",
                    "Document(Paragraph(Word\"(\" Link\"https://a.example/x\" Word\")\"))"},
        syntax_case{"SchemeAloneIsALink", "https://\n", "Document(Paragraph(Link\"https://\"))"},
        syntax_case{"UnencryptedSchemeIsAWord", "http://a.example\n", "Document(Paragraph(Word\"http://a.example\"))"},
        syntax_case{"EmailEndsBeforeAFullStop", "me@a.example.\n",
                    "Document(Paragraph(Email\"me@a.example\" Word\".\"))"},
        syntax_case{"AtSignAloneIsAnEmail", "a @ b\n",
                    "Document(Paragraph(Word\"a\" Space\" \" Email\"@\" Space\" \" Word\"b\"))"},
        syntax_case{"UserNameInAWebAddressMakesAnEmail", "https://user1@host.example/x\n",
                    "Document(Paragraph(Email\"https://user1@host.example/x\"))"},
        syntax_case{"HeadingDropsItsBlanks", "#   Title here\n",
                    "Document(Heading(Paragraph(Word\"Title\" Space\" \" Word\"here\")))"},
        syntax_case{"HashAloneIsAParagraph", "#\n", "Document(Paragraph(Word\"#\"))"},
        syntax_case{"HashAndBlanksIsAParagraph", "#  \n", "Document(Paragraph(Word\"#\" Space\" \" Space\" \"))"},
        syntax_case{"TwoHashesAreAHeadingStartingWithAHash", "## A\n",
                    "Document(Heading(Paragraph(Word\"#\" Space\" \" Word\"A\")))"},
        syntax_case{"LinkInAHeading", "# See https://a.example\n",
                    "Document(Heading(Paragraph(Word\"See\" Space\" \" Link\"https://a.example\")))"},
        syntax_case{"TwoBlanksAreTwoSpaces", "a  b\n",
                    "Document(Paragraph(Word\"a\" Space\" \" Space\" \" Word\"b\"))"}),
    test_support::case_name());

TEST(EulaSyntax, GrammarThatDoesNotLoadRaises)
{
    // The rule has no expression, so building the parser inside parse_eula_document raises, and
    // that error must be a std::runtime_error.
    EXPECT_THROW(parse_eula_document("Document <- ", "a\n"), std::runtime_error);
}

TEST(EulaSyntax, TextThatDoesNotParseInFullRaisesAndSaysWhere)
{
    try {
        // [a-z]* matches "abc" and stops at '1'. The rule succeeds, but not at the text's end, so
        // this must raise.
        parse_eula_document("Document <- [a-z]*", "abc1def");
        FAIL() << "the text parsed";
    } catch (const std::runtime_error& e) {
        // The error position is byte 3, the '1', and the text is 7 bytes long.
        EXPECT_NE(std::string(e.what()).find("byte 3 of 7"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace quen::um::executables::updater
