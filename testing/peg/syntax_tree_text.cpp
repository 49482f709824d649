/*
 * Prints a peg::ast node as one line, recursing into its children in order and joining them with
 * single spaces.
 */
#include "testing/peg/syntax_tree_text.hpp"

namespace quen::um::executables::updater::test_support {

std::string syntax_tree_text(const std::shared_ptr<peg::ast>& node)
{
    if (node == nullptr) {
        return "null";
    }
    // A childless node with an empty token prints as Name().
    if (node->nodes.empty() && !node->token.empty()) {
        return node->name + "\"" + node->token + "\"";
    }
    std::string text = node->name + "(";
    for (std::size_t i = 0; i < node->nodes.size(); ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += syntax_tree_text(node->nodes[i]);
    }
    return text + ")";
}

} // namespace quen::um::executables::updater::test_support
