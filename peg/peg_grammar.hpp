#pragma once
// A PEG grammar, loaded from its text. The notation:
//
//     Name <- expression        a definition; the first one is the start rule
//     ~Name <- expression       a rule whose matches stay out of the tree
//     a b                       sequence
//     a / b                     ordered choice: the first alternative that matches
//     a*  a+  a?                zero or more, one or more, optional (greedy)
//     ( a )                     grouping
//     < a >                     token boundary: the rule's token is this text
//     Name  ~Name               a reference; "~" keeps this match out of the tree
//     'text'  "text"            a literal
//     [a-z_]  [^ \n]            a character class, "^" negating it
//
// Inside literals and classes "\n" is a line feed, and a backslash before a
// backslash, a quote or "]" stands for that character. Blanks, tabs and line
// feeds between the parts carry no meaning. Nothing else of the wider PEG
// notation is taken (no "&" or "!" predicates, no "." for any character, no
// comments): such a grammar does not load.

#include <bitset>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quen::um::executables::updater::peg {

enum class operation {
    sequence,
    choice,
    zero_or_more,
    one_or_more,
    optional,
    token_boundary,
    literal,
    character_class,
    reference,
};

struct expression {
    operation kind = operation::sequence;
    // Two or more for a sequence or a choice; one for the repetitions, the
    // option and the token boundary.
    std::vector<expression> operands;
    std::string literal;
    std::bitset<256> characters; // the bytes a class matches
    std::size_t rule = 0;        // a reference: its index in grammar::rules
    bool ignored = false;        // a reference written with "~"
};

struct rule {
    std::string name;
    expression body;
    bool ignored = false; // "~" in front of the definition
    // A match of this rule is a leaf of the tree: its body holds a token
    // boundary, or refers to no other rule.
    bool is_token = false;
};

struct grammar {
    std::vector<rule> rules; // rules[0] is the start rule
};

// A grammar text that does not load, with where in it the fault was found.
class grammar_error : public std::runtime_error {
public:
    grammar_error(std::size_t line, std::size_t column, const std::string& reason);

    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }

private:
    std::size_t line_;
    std::size_t column_;
};

// Reads the whole text. Raises grammar_error on a syntax error, an empty
// grammar, a rule defined twice, a reference to no rule, and a rule that can
// reach itself without consuming input (left recursion, which would never
// end).
grammar load_grammar(std::string_view text);

} // namespace quen::um::executables::updater::peg
