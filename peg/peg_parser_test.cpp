/*
 * Runs the parser against tables of cases. The first table pairs a grammar and an input with the
 * expected rendered tree, or with an empty tree and the byte where the parse must fail. The second
 * table gives grammars that must not load, each with a part of the message and the line and column
 * that grammar_error must report. Each case builds its own parser from its grammar text, so
 * nothing carries over from one case to the next.
 */
#include "peg/peg_parser.hpp"

#include "testing/case_name.hpp"
#include "testing/peg/syntax_tree_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quen::um::executables::updater::peg {
namespace {

using test_support::syntax_tree_text;

struct parse_case : test_support::named_case {
    const char* grammar;
    std::string input;
    // The rendered tree; empty when the parse must fail.
    std::string tree;
    // Compared only on the failure path, since a successful parse must report the input's size
    // instead; rows that succeed leave it at zero.
    std::size_t error_position = 0; // looked at when the parse fails
};

class PegParse : public testing::TestWithParam<parse_case> {};

TEST_P(PegParse, BuildsTheTreeOrFailsWhereTheTextGoesWrong)
{
    const auto& param = GetParam();
    const parser rules(param.grammar);
    const parse_result result = rules.parse(param.input);
    // An empty expected tree marks a row that must fail, and a failed parse must also leave no
    // tree behind.
    if (param.tree.empty()) {
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.tree, nullptr);
        // For ChoiceIsNotRetriedAfterALaterFailure, A takes "a" at 0 and then 'c' fails against
        // 'b' at 1; B is never tried, so the furthest failed byte is 1.
        EXPECT_EQ(result.error_position, param.error_position);
    } else {
        // ASSERT ends the test on failure, so the tree is rendered only after a successful parse.
        ASSERT_TRUE(result.success) << "stopped at " << result.error_position;
        EXPECT_EQ(syntax_tree_text(result.tree), param.tree);
        EXPECT_EQ(result.error_position, param.input.size());
    }
}

// StarIsGreedy shows the cost of never giving back: 'a'* takes all three bytes of "aaa", so the
// final 'a' fails at 3 although "aa" then "a" would match.
INSTANTIATE_TEST_SUITE_P(
    Table, PegParse,
    testing::Values(
        // Ordered choice: the first alternative that matches wins, and the
        // parse does not come back to try the next when the rest fails.
        parse_case{"FirstMatchingAlternativeWins", "S <- A / B\nA <- 'ab'\nB <- 'a' 'b'", "ab", "S(A\"ab\")"},
        parse_case{"ChoiceIsNotRetriedAfterALaterFailure", "S <- (A / B) 'c'\nA <- 'a'\nB <- 'ab'", "abc", "", 1},
        parse_case{"LaterAlternativeTakenWhenTheFirstFails", "S <- (A / B) 'c'\nA <- 'ab'\nB <- 'a'", "ac",
                   "S(B\"a\")"},
        // Nodes of an alternative that failed halfway are dropped.
        parse_case{"FailedAlternativeLeavesNoNodes", "S <- A B / A C\nA <- 'a'\nB <- 'b'\nC <- 'c'", "ac",
                   "S(A\"a\" C\"c\")"},
        // Repetition is greedy and never gives back.
        parse_case{"StarIsGreedy", "S <- 'a'* 'a'", "aaa", "", 3},
        parse_case{"StarTakesNothing", "S <- X* 'b'\nX <- 'a'", "b", "S()"},
        parse_case{"PlusNeedsOne", "S <- X+\nX <- 'x'", "", "", 0},
        parse_case{"PlusTakesAll", "S <- X+\nX <- 'x'", "xxx", "S(X\"x\" X\"x\" X\"x\")"},
        parse_case{"OptionalPresentAndAbsent", "S <- X? 'b' X?\nX <- 'a'", "ba", "S(X\"a\")"},
        // A round that matches empty ends the loop without a node.
        parse_case{"EmptyRoundEndsARepetition", "S <- E* 'x'\nE <- 'y'?", "yyx", "S(E\"y\" E\"y\")"},
        // Leaves: a token boundary, or no reference to another rule.
        parse_case{"TokenBoundaryGivesItsTextAsTheToken", "S <- T ' ' N\nT <- 'k' < N > ';'\nN <- [0-9]+",
                   "k12; 3", "S(T\"12\" N\"3\")"},
        parse_case{"RuleWithoutReferencesIsALeafOfItsWholeMatch", "S <- ('x' / 'y')+", "xyx", "S\"xyx\""},
        parse_case{"NothingBelowALeafBecomesANode", "S <- < A '@' A >\nA <- [a-z]+", "ab@cd", "S\"ab@cd\""},
        // "~" on a definition and on one reference.
        parse_case{"TildeKeepsMatchesOutOfTheTree", "S <- A ~B A B W\nA <- 'a'\nB <- 'b'\n~W <- ' '", "abab ",
                   "S(A\"a\" A\"a\" B\"b\")"},
        parse_case{"InnerNodeWithOnlyIgnoredChildren", "S <- ~A\nA <- 'a'", "a", "S()"},
        parse_case{"IgnoredStartRuleGivesNoTree", "~S <- 'a'", "a", "null"},
        // Classes: ranges, negation, the line-feed escape, bytes above 0x7F.
        parse_case{"ClassRange", "S <- [a-cx]+", "abcx", "S\"abcx\""},
        parse_case{"ClassRangeExcludesTheRest", "S <- [a-c]+", "abd", "", 2},
        parse_case{"NegatedClassStopsAtALineFeed", "S <- [^ \\n]+", "ab\n", "", 2},
        parse_case{"NegatedClassTakesHighBytes", "S <- [^ \\n]+", "a\xC3\xA9-", "S\"a\xC3\xA9-\""},
        parse_case{"LiteralLineFeedEscape", "S <- L+\nL <- 'a\\n'", "a\na\n", "S(L\"a\n\" L\"a\n\")"},
        parse_case{"DoubleQuotedLiteralAndEscapedQuote", "S <- \"it's\" '\\''", "it's'", "S\"it's'\""},
        // The whole text must match.
        parse_case{"TrailingTextFails", "S <- 'ab'", "abc", "", 2},
        parse_case{"EmptyTextUnderARepetition", "S <- X*\nX <- 'x'", "", "S()"}),
    test_support::case_name());

TEST(PegParse, ErrorPositionIsTheFurthestByteTried)
{
    // Each L is letters, a mark and an optional space: for "ab. cd! ef" the first two rounds end
    // at 4 and 8, and the third takes "ef" and then tries the mark at 10.
    const parser rules("S <- L+\nL <- [a-z]+ ('.' / '!') ' '?");
    // The third sentence runs out before its mark: the parse went as far as
    // the end of the text.
    const parse_result result = rules.parse("ab. cd! ef");
    EXPECT_FALSE(result.success);
    // 10 rather than 8: the furthest failure is the mark tried at the end of the text, not the
    // point where L+ stopped.
    EXPECT_EQ(result.error_position, 10u);
}

TEST(PegParse, ReferenceBeforeItsDefinitionAndRepeatedUse)
{
    // Item is referred to before its line defines it; the token boundary makes each Item a leaf of
    // its digits, and the ',' literals give no node.
    const parser rules("List <- Item (',' Item)*\nItem <- < [0-9]+ >");
    const parse_result result = rules.parse("1,22,333");
    ASSERT_TRUE(result.success);
    EXPECT_EQ(syntax_tree_text(result.tree), "List(Item\"1\" Item\"22\" Item\"333\")");
}

struct load_failure_case : test_support::named_case {
    const char* grammar;
    const char* reason; // a part of the message
    std::size_t line;
    std::size_t column;
};

class PegGrammarLoad : public testing::TestWithParam<load_failure_case> {};

TEST_P(PegGrammarLoad, RefusesTheGrammarAndSaysWhere)
{
    const auto& param = GetParam();
    try {
        const parser rules(param.grammar);
        FAIL() << "the grammar loaded";
    } catch (const grammar_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(param.reason), std::string::npos) << message;
        // For UndefinedRule the column, 10, is where the reference A begins; the left-recursion
        // rows point at the rule's definition at 1:1, even when the recursion is found through
        // another rule.
        EXPECT_EQ(e.line(), param.line) << message;
        EXPECT_EQ(e.column(), param.column) << message;
    }
}

// The last row checks that lines are counted past earlier definitions and that a tab counts as one
// column: "\tB <- @" puts '@' at column 7.
INSTANTIATE_TEST_SUITE_P(
    Table, PegGrammarLoad,
    testing::Values(
        load_failure_case{"Empty", " \n\t", "holds no definition", 2, 2},
        load_failure_case{"NoArrow", "S 'a'", "expected \"<-\"", 1, 3},
        load_failure_case{"NoBody", "S <- ", "expected an expression at the end", 1, 6},
        load_failure_case{"EmptyAlternative", "S <- 'a' / / 'b'", "expected an expression, found '/'", 1, 12},
        load_failure_case{"UndefinedRule", "S <- 'a' A", "the rule \"A\" is not defined", 1, 10},
        load_failure_case{"DefinedTwice", "S <- 'a'\n  S <- 'b'", "the rule \"S\" is defined twice", 2, 3},
        load_failure_case{"DirectLeftRecursion", "S <- S 'a' / 'a'", "\"S\" is left-recursive", 1, 1},
        load_failure_case{"LeftRecursionBehindAnEmptyMatch", "S <- A\nA <- B? 'x'? S\nB <- 'b'",
                          "is left-recursive", 1, 1},
        load_failure_case{"UnclosedLiteral", "S <- 'ab", "a literal is not closed", 1, 6},
        load_failure_case{"UnclosedClass", "S <- [ab", "a character class is not closed", 1, 6},
        load_failure_case{"EmptyClass", "S <- []", "a character class is empty", 1, 6},
        load_failure_case{"BackwardRange", "S <- [z-a]", "runs backwards", 1, 6},
        load_failure_case{"UnclosedGroup", "S <- ('a' 'b'", "'(' is not closed", 1, 6},
        load_failure_case{"UnclosedBoundary", "S <- < 'a' )", "expected '>', found ')'", 1, 12},
        load_failure_case{"StrayClosingParenthesis", "S <- 'a' )", "unexpected ')'", 1, 10},
        load_failure_case{"PredicateIsNotTaken", "S <- !'a' 'b'", "unexpected '!'", 1, 6},
        load_failure_case{"AnyCharacterIsNotTaken", "S <- .", "unexpected '.'", 1, 6},
        load_failure_case{"UnknownEscape", "S <- 'a\\t'", "unknown escape \"\\t\"", 1, 8},
        load_failure_case{"TildeOnAGroup", "S <- ~('a')", "unexpected '('", 1, 7},
        load_failure_case{"FaultOnALaterLine", "S <- A\nA <- 'a'\n\tB <- @", "unexpected '@'", 3, 7}),
    test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater::peg
