/*
 * Turns grammar text into a grammar by recursive descent. read takes each definition, and
 * read_expression, read_sequence, read_suffixed and read_primary descend from a choice down to
 * single items, with read_literal, read_class and read_character handling quoted text and classes.
 * References are only recorded in pending_ while reading; resolve then maps names to rule indices,
 * marks token rules and rejects left recursion. Every error goes through fail, which turns a byte
 * offset into a line and column and throws grammar_error, so load_grammar either returns a whole
 * grammar or throws.
 */
#include "peg/peg_grammar.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <utility>

namespace quen::um::executables::updater::peg {
namespace {

bool is_spacing(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool starts_identifier(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool continues_identifier(char c)
{
    return starts_identifier(c) || (c >= '0' && c <= '9');
}

// Names a byte for an error message: a line feed by name, and control bytes and bytes from 0x7F up
// as two hex digits, so a tab reads as "the byte 0x09".
std::string describe(char c)
{
    if (c == '\n') {
        return "a line feed";
    }
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
        return fmt::format("the byte 0x{:02X}", static_cast<unsigned char>(c));
    }
    return fmt::format("'{}'", c);
}

// Names stay unresolved while the text is read, since a rule may be used
// before its definition.
struct pending_reference {
    std::string name;
    // Offset of the reference, including a leading "~", reported when the name is not defined.
    std::size_t position;
};

// Holds the text, a read position and the pending references of one load; position_ and pending_
// are never reset, so read works only on a fresh reader.
class grammar_reader {
public:
    explicit grammar_reader(std::string_view text) : text_(text) {}

    grammar read()
    {
        grammar result;
        // Offset of each definition's first character, indexed like result.rules, used for errors
        // about a whole rule.
        std::vector<std::size_t> definition_positions;
        skip_spacing();
        if (at_end()) {
            fail(position_, "the grammar holds no definition");
        }
        // Expressions hold each other by value, so references are resolved
        // only once every rule sits at its final address.
        while (!at_end()) {
            definition_positions.push_back(position_);
            rule definition;
            // The "~" must sit directly before the name, since read_identifier does not skip
            // spacing.
            if (peek() == '~') {
                definition.ignored = true;
                ++position_;
            }
            definition.name = read_identifier("a rule name");
            skip_spacing();
            // Spacing may stand between the name and "<-", but not inside the arrow.
            if (text_.substr(position_, 2) != "<-") {
                fail(position_, fmt::format("expected \"<-\" after the rule name \"{}\"", definition.name));
            }
            position_ += 2;
            skip_spacing();
            result.rules.push_back(std::move(definition));
            result.rules.back().body = read_expression();
        }
        resolve(result, definition_positions);
        return result;
    }

private:
    [[noreturn]] void fail(std::size_t position, const std::string& reason) const
    {
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < position && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw grammar_error(line, column, reason);
    }

    bool at_end() const { return position_ >= text_.size(); }
    // Yields '\0' at the end; callers that must tell the end from a NUL byte also test at_end.
    char peek() const { return at_end() ? '\0' : text_[position_]; }

    void skip_spacing()
    {
        while (!at_end() && is_spacing(text_[position_])) {
            ++position_;
        }
    }

    std::string read_identifier(const char* what)
    {
        if (at_end() || !starts_identifier(peek())) {
            fail(position_, at_end() ? fmt::format("expected {} at the end of the grammar", what)
                                     : fmt::format("expected {}, found {}", what, describe(peek())));
        }
        const std::size_t start = position_;
        while (!at_end() && continues_identifier(peek())) {
            ++position_;
        }
        return std::string(text_.substr(start, position_ - start));
    }

    // A sequence ends where the next definition begins: a name, perhaps
    // behind "~", followed by "<-".
    bool at_definition_start() const
    {
        std::size_t i = position_;
        if (i < text_.size() && text_[i] == '~') {
            ++i;
        }
        if (i >= text_.size() || !starts_identifier(text_[i])) {
            return false;
        }
        while (i < text_.size() && continues_identifier(text_[i])) {
            ++i;
        }
        while (i < text_.size() && is_spacing(text_[i])) {
            ++i;
        }
        // Spacing is allowed before the arrow here as in read, so in "b\nC <- x" the sequence ends
        // before C.
        return text_.substr(i, 2) == "<-";
    }

    expression read_expression()
    {
        expression first = read_sequence();
        // read_sequence stops at '/', ')', '>', the end or a new definition, and only '/' makes a
        // choice whose alternatives are whole sequences: "a b / c" is a choice of "a b" and "c".
        if (peek() != '/') {
            return first;
        }
        expression choice;
        choice.kind = operation::choice;
        choice.operands.push_back(std::move(first));
        while (peek() == '/') {
            ++position_;
            skip_spacing();
            choice.operands.push_back(read_sequence());
        }
        return choice;
    }

    expression read_sequence()
    {
        expression sequence;
        sequence.kind = operation::sequence;
        while (true) {
            skip_spacing();
            const char c = peek();
            // With no group open, a ')' or '>' closes nothing. Inside a group either one ends the
            // sequence and read_primary checks it, so "(a>" fails with "expected ')', found '>'".
            if ((c == ')' || c == '>') && open_groups_ == 0) {
                fail(position_, fmt::format("unexpected {}", describe(c)));
            }
            if (at_end() || c == '/' || c == ')' || c == '>' || at_definition_start()) {
                break;
            }
            sequence.operands.push_back(read_suffixed());
        }
        // An empty sequence, as in "A <- / b" or a trailing "A <-", is an error.
        if (sequence.operands.empty()) {
            fail(position_, at_end() ? std::string("expected an expression at the end of the grammar")
                                     : fmt::format("expected an expression, found {}", describe(peek())));
        }
        // A single item is returned unwrapped rather than as a one-operand sequence.
        if (sequence.operands.size() == 1) {
            // Moved out first: the assignment would otherwise destroy its own source.
            expression only = std::move(sequence.operands.front());
            return only;
        }
        return sequence;
    }

    expression read_suffixed()
    {
        expression primary = read_primary();
        // Spacing may come before the suffix, so "a *" repeats a. Only one suffix is taken: in
        // "a**" the second '*' reaches read_primary as a new item and fails as unexpected.
        skip_spacing();
        std::optional<operation> suffix;
        switch (peek()) {
        case '*':
            suffix = operation::zero_or_more;
            break;
        case '+':
            suffix = operation::one_or_more;
            break;
        case '?':
            suffix = operation::optional;
            break;
        default:
            return primary;
        }
        ++position_;
        expression repeated;
        repeated.kind = *suffix;
        repeated.operands.push_back(std::move(primary));
        return repeated;
    }

    expression read_primary()
    {
        const std::size_t start = position_;
        const char c = peek();
        if (c == '(' || c == '<') {
            ++position_;
            skip_spacing();
            // Counted around the inner expression so read_sequence can tell a closing ')' or '>'
            // from a stray one.
            ++open_groups_;
            expression inner = read_expression();
            --open_groups_;
            const char closing = c == '(' ? ')' : '>';
            if (peek() != closing) {
                // At the end of the text there is no wrong character to point at, so the opening
                // bracket's offset is reported.
                fail(at_end() ? start : position_, at_end() ? fmt::format("'{}' is not closed", c)
                                                            : fmt::format("expected '{}', found {}", closing,
                                                                          describe(peek())));
            }
            ++position_;
            // Parentheses only group and leave no node of their own; angle brackets wrap the inner
            // expression in a token boundary.
            if (c == '(') {
                return inner;
            }
            expression boundary;
            boundary.kind = operation::token_boundary;
            boundary.operands.push_back(std::move(inner));
            return boundary;
        }
        if (c == '\'' || c == '"') {
            return read_literal();
        }
        if (c == '[') {
            return read_class();
        }
        expression reference;
        reference.kind = operation::reference;
        // This "~" marks only this reference as ignored and must be followed directly by a name.
        if (c == '~') {
            reference.ignored = true;
            ++position_;
        }
        if (!at_end() && starts_identifier(peek())) {
            // The expression's rule index stays 0 until resolve_references sets it from this
            // pending entry.
            pending_.push_back({read_identifier("a rule name"), start});
            return reference;
        }
        fail(position_, at_end() ? std::string("expected an expression at the end of the grammar")
                                 : fmt::format("unexpected {}", describe(peek())));
    }

    // One character of a literal or class, with its escapes.
    char read_character()
    {
        // Callers make sure position_ is not at the end.
        const char c = text_[position_];
        if (c != '\\') {
            ++position_;
            return c;
        }
        if (position_ + 1 >= text_.size()) {
            fail(position_, "a backslash ends the grammar");
        }
        const char escaped = text_[position_ + 1];
        if (escaped == 'n') {
            position_ += 2;
            return '\n';
        }
        // Apart from \n only these four escapes exist; anything else, such as "\t", fails at the
        // backslash.
        if (escaped == '\\' || escaped == '\'' || escaped == '"' || escaped == ']') {
            position_ += 2;
            return escaped;
        }
        fail(position_, fmt::format("unknown escape \"\\{}\"", escaped));
    }

    expression read_literal()
    {
        const std::size_t start = position_;
        // Either quote may open a literal and only the same quote closes it, so the other quote
        // may appear inside unescaped.
        const char quote = text_[position_++];
        expression literal;
        literal.kind = operation::literal;
        // An empty literal such as '' is accepted; it matches without consuming, which
        // can_match_empty accounts for.
        while (!at_end() && peek() != quote) {
            literal.literal.push_back(read_character());
        }
        if (at_end()) {
            fail(start, "a literal is not closed");
        }
        ++position_;
        return literal;
    }

    expression read_class()
    {
        const std::size_t start = position_++;
        expression character_class;
        character_class.kind = operation::character_class;
        // '^' negates only as the first character after '['.
        const bool negated = peek() == '^';
        if (negated) {
            ++position_;
        }
        bool any = false;
        while (!at_end() && peek() != ']') {
            const char first = read_character();
            char last = first;
            // A '-' between two characters makes an inclusive range; right before ']' it is a
            // member itself, so "[a-]" holds 'a' and '-'.
            if (position_ + 1 < text_.size() && text_[position_] == '-' && text_[position_ + 1] != ']') {
                ++position_;
                last = read_character();
                if (static_cast<unsigned char>(last) < static_cast<unsigned char>(first)) {
                    fail(start, fmt::format("the range {}-{} runs backwards", describe(first), describe(last)));
                }
            }
            // b is an unsigned int so that a range ending at 0xFF still stops: a byte counter
            // would wrap to 0 and never exceed last.
            for (unsigned int b = static_cast<unsigned char>(first); b <= static_cast<unsigned char>(last); ++b) {
                character_class.characters.set(b);
            }
            any = true;
        }
        if (at_end()) {
            fail(start, "a character class is not closed");
        }
        // Both "[]" and "[^]" end here, as the loop reads no character.
        if (!any) {
            fail(start, "a character class is empty");
        }
        ++position_;
        // Negation flips all 256 bits after the members are set, so "[^ \n]" matches every byte
        // except space and line feed.
        if (negated) {
            character_class.characters.flip();
        }
        return character_class;
    }

    void resolve(grammar& result, const std::vector<std::size_t>& definition_positions) const
    {
        std::map<std::string, std::size_t, std::less<>> index;
        for (std::size_t i = 0; i < result.rules.size(); ++i) {
            // emplace keeps the first index for a name, so a duplicate is reported at the second
            // definition.
            if (!index.emplace(result.rules[i].name, i).second) {
                fail(definition_positions[i], fmt::format("the rule \"{}\" is defined twice", result.rules[i].name));
            }
        }
        std::size_t next_pending = 0;
        // Rules are walked in the order they were read, which is also the order of pending_ that
        // next_pending relies on.
        for (rule& r : result.rules) {
            resolve_references(r.body, index, next_pending);
        }
        for (rule& r : result.rules) {
            // A rule is a token when its body holds a boundary anywhere or refers to no rule:
            // "Digits <- [0-9]+" is one, "Sum <- Digits '+' Digits" is not.
            r.is_token = holds(r.body, operation::token_boundary) || !holds(r.body, operation::reference);
        }
        reject_left_recursion(result, definition_positions);
    }

    // References are met in the order in which they were read, so the k-th
    // one found here is pending_[k].
    void resolve_references(expression& e, const std::map<std::string, std::size_t, std::less<>>& index,
                            std::size_t& next_pending) const
    {
        if (e.kind == operation::reference) {
            // The walk is preorder and left to right, which is the order in which read_primary
            // pushed the pending entries.
            const pending_reference& pending = pending_[next_pending++];
            const auto found = index.find(pending.name);
            if (found == index.end()) {
                fail(pending.position, fmt::format("the rule \"{}\" is not defined", pending.name));
            }
            e.rule = found->second;
            return;
        }
        for (expression& operand : e.operands) {
            resolve_references(operand, index, next_pending);
        }
    }

    static bool holds(const expression& e, operation kind)
    {
        if (e.kind == kind) {
            return true;
        }
        for (const expression& operand : e.operands) {
            if (holds(operand, kind)) {
                return true;
            }
        }
        return false;
    }

    // Whether e can succeed without consuming, given which rules are already known to; an empty
    // literal is the only leaf that can.
    static bool can_match_empty(const expression& e, const std::vector<bool>& nullable_rules)
    {
        switch (e.kind) {
        case operation::literal:
            return e.literal.empty();
        case operation::character_class:
            return false;
        case operation::reference:
            return nullable_rules[e.rule];
        case operation::zero_or_more:
        case operation::optional:
            return true;
        case operation::one_or_more:
        case operation::token_boundary:
            // one_or_more needs its operand once, and a boundary is as empty as what it bounds.
            return can_match_empty(e.operands.front(), nullable_rules);
        case operation::choice:
            for (const expression& operand : e.operands) {
                if (can_match_empty(operand, nullable_rules)) {
                    return true;
                }
            }
            return false;
        case operation::sequence:
            for (const expression& operand : e.operands) {
                if (!can_match_empty(operand, nullable_rules)) {
                    return false;
                }
            }
            return true;
        }
        return false;
    }

    // The rules that e may call before it has consumed anything.
    static void leading_rules(const expression& e, const std::vector<bool>& nullable_rules,
                              std::vector<std::size_t>& out)
    {
        switch (e.kind) {
        case operation::reference:
            // A reference stops the walk: what the callee leads with is reached through its own
            // entry in calls.
            out.push_back(e.rule);
            return;
        case operation::sequence:
            // Operands count up to and including the first that must consume: in "A <- B? C 'x'",
            // A leads with B and C, and with nothing after C unless C can match empty.
            for (const expression& operand : e.operands) {
                leading_rules(operand, nullable_rules, out);
                if (!can_match_empty(operand, nullable_rules)) {
                    return;
                }
            }
            return;
        default:
            // Every alternative of a choice, and the operand of a repetition, option or boundary,
            // may come first.
            for (const expression& operand : e.operands) {
                leading_rules(operand, nullable_rules, out);
            }
            return;
        }
    }

    void reject_left_recursion(const grammar& result, const std::vector<std::size_t>& definition_positions) const
    {
        const std::size_t count = result.rules.size();
        // Passes repeat until none changes; a rule only ever turns nullable, so this ends after at
        // most count + 1 passes.
        std::vector<bool> nullable(count, false);
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t i = 0; i < count; ++i) {
                if (!nullable[i] && can_match_empty(result.rules[i].body, nullable)) {
                    nullable[i] = true;
                    changed = true;
                }
            }
        }
        std::vector<std::vector<std::size_t>> calls(count);
        for (std::size_t i = 0; i < count; ++i) {
            leading_rules(result.rules[i].body, nullable, calls[i]);
        }
        // A cycle among the calls made before consuming is left recursion.
        enum class mark { unvisited, on_path, done };
        std::vector<mark> marks(count, mark::unvisited);
        // Depth-first search with three marks: meeting a rule still on the current path closes a
        // cycle. For "A <- A 'x'", calls[A] holds A, found on_path at once. The error names the
        // rule where the cycle closes.
        const auto visit = [&](auto& self, std::size_t i) -> void {
            marks[i] = mark::on_path;
            for (const std::size_t callee : calls[i]) {
                if (marks[callee] == mark::on_path) {
                    fail(definition_positions[callee],
                         fmt::format("the rule \"{}\" is left-recursive", result.rules[callee].name));
                }
                if (marks[callee] == mark::unvisited) {
                    self(self, callee);
                }
            }
            marks[i] = mark::done;
        };
        // Starting from every unvisited rule also checks rules that the start rule never reaches.
        for (std::size_t i = 0; i < count; ++i) {
            if (marks[i] == mark::unvisited) {
                visit(visit, i);
            }
        }
    }

    std::string_view text_;
    std::size_t position_ = 0;
    // References in the order they were read; resolve_references consumes them by index.
    std::vector<pending_reference> pending_;
    int open_groups_ = 0; // "(" and "<" not closed yet
};

} // namespace

// The line and column go into the message as well as into the members, so what() alone locates the
// fault.
grammar_error::grammar_error(std::size_t line, std::size_t column, const std::string& reason)
    : std::runtime_error(fmt::format("The PEG grammar does not load: line {}, column {}: {}", line, column, reason)),
      line_(line), column_(column)
{
}

// The reader only views the text; names and literals are copied into the returned grammar, which
// outlives the call.
grammar load_grammar(std::string_view text)
{
    return grammar_reader(text).read();
}

} // namespace quen::um::executables::updater::peg
