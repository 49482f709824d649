#include "ui/eula_syntax.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace quen::um::executables::updater {

std::shared_ptr<peg::ast> parse_eula_document(std::string_view grammar, std::string_view document)
{
    // A grammar that does not load raises its own error, which says where.
    const peg::parser parser(grammar);
    peg::parse_result result = parser.parse(document);
    if (!result.success || result.tree == nullptr) {
        throw std::runtime_error(
            fmt::format("The agreement text does not parse in full: it goes wrong at byte {} of {}",
                        result.error_position, document.size()));
    }
    return std::move(result.tree);
}

} // namespace quen::um::executables::updater
