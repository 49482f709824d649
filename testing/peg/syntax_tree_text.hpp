#pragma once
// A parse tree as one line, so that a test compares a whole tree with the
// text it expects and a failure prints both.

#include "peg/peg_parser.hpp"

#include <memory>
#include <string>

namespace quen::um::executables::updater::test_support {

// A leaf as Name"token", an inner node as Name(child child ...), no tree as
// "null".
std::string syntax_tree_text(const std::shared_ptr<peg::ast>& node);

} // namespace quen::um::executables::updater::test_support
