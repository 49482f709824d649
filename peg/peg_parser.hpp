#pragma once
// A PEG parser that matches a whole text against a grammar (see
// peg_grammar.hpp for the notation) and builds a generic syntax tree.
//
// Tree: every match of a rule gives one node named after the rule, except
// matches of a "~" rule or through a "~" reference, which give none. A rule
// whose body holds a token boundary, or refers to no other rule, gives a
// leaf: its `token` is the text inside the boundary (the first one that
// matched), or else all the rule matched, and nothing below it becomes a
// node. Every other rule gives an inner node whose `nodes` are the nodes of
// the rules it matched, in text order; literal text gives no node.
//
// Matching is plain recursive descent with backtracking and no memo: each
// choice tries its alternatives from the same position, repetitions are
// greedy and never give back, and a repetition stops when a round consumes
// nothing. Recursion in the grammar recurses on the stack, so a text that
// nests a recursive rule very deeply can exhaust it.

#include "peg/peg_grammar.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quen::um::executables::updater::peg {

struct ast {
    std::string name;  // the rule's name
    std::string token; // a leaf's text; empty for an inner node
    std::vector<std::shared_ptr<ast>> nodes;
};

struct parse_result {
    // The start rule matched the whole text.
    bool success = false;
    // The start rule's node; null when the parse failed or the start rule is "~".
    std::shared_ptr<ast> tree;
    // The text's size on success; else the furthest byte that any part of
    // the grammar tried and failed to match, where the text goes wrong.
    std::size_t error_position = 0;
};

class parser {
public:
    // Raises grammar_error when the grammar does not load.
    explicit parser(std::string_view grammar_text);

    parse_result parse(std::string_view text) const;

private:
    grammar grammar_;
};

} // namespace quen::um::executables::updater::peg
