/*
 * Runs a loaded grammar over a text by backtracking from the start rule, building an ast from the
 * rule matches that are kept. match interprets one expression, and match_rule wraps a rule call
 * and decides whether it becomes a node. Each call passes a collector that says where nodes and
 * token text go. Failed branches are undone through save and restore, and the furthest offset
 * where a literal or class failed becomes the error position. parser loads its grammar once at
 * construction and gives each parse a fresh matcher.
 */
#include "peg/peg_parser.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace quen::um::executables::updater::peg {
namespace {

// What one rule's match is collecting: its children (none inside a leaf or
// an ignored match) and the text of its token boundary.
struct collector {
    // Null where nodes are not kept, inside a token rule or an ignored match, so nothing below it
    // is built.
    std::vector<std::shared_ptr<ast>>* nodes = nullptr;
    // The text of the first token boundary completed within the rule, if any.
    std::optional<std::string_view> token;
};

// Where a failed attempt must leave the position and the collector.
struct checkpoint {
    std::size_t position;
    // Size of the node list at the save, so restore can drop the nodes added since.
    std::size_t node_count;
    std::optional<std::string_view> token;
};

class matcher {
public:
    matcher(const grammar& rules, std::string_view text) : grammar_(rules), text_(text) {}

    parse_result run()
    {
        std::vector<std::shared_ptr<ast>> top;
        collector root{&top, std::nullopt};
        std::size_t position = 0;
        const bool matched = match_rule(0, false, position, root);
        parse_result result;
        // The whole text must be used: a start rule that matches only a prefix still fails.
        result.success = matched && position == text_.size();
        if (result.success) {
            result.error_position = text_.size();
            // Empty when the start rule is ignored; tree then keeps its default even though
            // success is true.
            if (!top.empty()) {
                result.tree = std::move(top.front());
            }
        } else {
            // With the start rule "'ab' 'c'?" on "abd", position is 2 and the failed 'c' was also
            // tried at 2, so 2 is reported.
            result.error_position = std::max(furthest_failure_, position);
        }
        return result;
    }

private:
    checkpoint save(std::size_t position, const collector& into) const
    {
        // A collector without a node list saves a count of 0, which restore then ignores.
        return {position, into.nodes != nullptr ? into.nodes->size() : 0, into.token};
    }

    static void restore(const checkpoint& saved, std::size_t& position, collector& into)
    {
        position = saved.position;
        if (into.nodes != nullptr) {
            into.nodes->resize(saved.node_count);
        }
        into.token = saved.token;
    }

    bool fail_at(std::size_t position)
    {
        furthest_failure_ = std::max(furthest_failure_, position);
        return false;
    }

    // Every failed match leaves the position and the collector as it found them.
    bool match(const expression& e, std::size_t& position, collector& into)
    {
        switch (e.kind) {
        case operation::literal:
            if (text_.substr(position).starts_with(e.literal)) {
                position += e.literal.size();
                return true;
            }
            return fail_at(position);
        case operation::character_class:
            if (position < text_.size() && e.characters.test(static_cast<unsigned char>(text_[position]))) {
                ++position;
                return true;
            }
            return fail_at(position);
        case operation::reference:
            return match_rule(e.rule, e.ignored, position, into);
        case operation::sequence: {
            const checkpoint saved = save(position, into);
            for (const expression& operand : e.operands) {
                if (!match(operand, position, into)) {
                    restore(saved, position, into);
                    return false;
                }
            }
            return true;
        }
        // No restore is needed here: each failed alternative has already undone itself, so the
        // next one starts at the same offset.
        case operation::choice:
            for (const expression& operand : e.operands) {
                if (match(operand, position, into)) {
                    return true;
                }
            }
            return false;
        case operation::one_or_more:
            if (!match(e.operands.front(), position, into)) {
                return false;
            }
            repeat(e.operands.front(), position, into);
            return true;
        case operation::zero_or_more:
            repeat(e.operands.front(), position, into);
            return true;
        case operation::optional:
            // A failed operand leaves everything untouched, so the option succeeds, consuming
            // nothing.
            match(e.operands.front(), position, into);
            return true;
        case operation::token_boundary: {
            const std::size_t start = position;
            if (!match(e.operands.front(), position, into)) {
                return false;
            }
            // The first boundary to complete wins, which for nested boundaries is the inner one; a
            // failed branch's token is reset by restore.
            if (!into.token) {
                into.token = text_.substr(start, position - start);
            }
            return true;
        }
        }
        return false;
    }

    // A round that consumes nothing ends the repetition and is undone, so
    // an operand that can match empty neither loops nor adds empty nodes.
    void repeat(const expression& e, std::size_t& position, collector& into)
    {
        while (true) {
            const checkpoint saved = save(position, into);
            if (!match(e, position, into)) {
                return;
            }
            if (position == saved.position) {
                restore(saved, position, into);
                return;
            }
        }
    }

    bool match_rule(std::size_t index, bool ignored_reference, std::size_t& position, collector& into)
    {
        const rule& r = grammar_.rules[index];
        // A node is kept only if the caller collects nodes and neither the rule nor this reference
        // carries "~".
        const bool keep = into.nodes != nullptr && !r.ignored && !ignored_reference;
        std::vector<std::shared_ptr<ast>> children;
        // A token rule collects no children, so the rules it calls build nothing.
        collector own{keep && !r.is_token ? &children : nullptr, std::nullopt};
        const std::size_t start = position;
        // A failed body has already put position back, and own's children are dropped with it, so
        // into is left as it was.
        if (!match(r.body, position, own)) {
            return false;
        }
        if (keep) {
            auto node = std::make_shared<ast>();
            node->name = r.name;
            if (r.is_token) {
                // A token holds its boundary's text, or the whole match when the body completed
                // none.
                node->token = std::string(own.token.value_or(text_.substr(start, position - start)));
            } else {
                node->nodes = std::move(children);
            }
            into.nodes->push_back(std::move(node));
        }
        return true;
    }

    const grammar& grammar_;
    std::string_view text_;
    std::size_t furthest_failure_ = 0;
};

} // namespace

// load_grammar runs here, so grammar_error escapes the constructor.
parser::parser(std::string_view grammar_text) : grammar_(load_grammar(grammar_text)) {}

parse_result parser::parse(std::string_view text) const
{
    // Each call builds its own matcher, so the furthest failure never carries over between parses.
    return matcher(grammar_, text).run();
}

} // namespace quen::um::executables::updater::peg
