/*
 * Finds column placeholders with a compiled RE2 pattern and fills them from one row. The two
 * RowColumns builders adapt either a positional query row or a name-to-value table.
 * replaceSubstitution hands the row and pattern to expandTemplate with no session.
 */
#include "subs/placeholders.hpp"

#include <re2/re2.h>

#include "core/error.hpp"
#include "subs/expand.hpp"
#include "utils/to_string.hpp"

namespace lumo::subs {

PlaceholderPattern::PlaceholderPattern(const std::string& regex) : re_(std::make_unique<re2::RE2>(regex)) {
    // A pattern that fails to compile throws here, so the static patterns below throw from their
    // first call.
    if (!re_->ok()) throw core::Error("bad placeholder pattern: " + re_->error());
}

PlaceholderPattern::~PlaceholderPattern() = default;

std::vector<Placeholder> PlaceholderPattern::find(std::string_view text) const {
    std::vector<Placeholder> out;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece match;
    size_t pos = 0;
    while (pos <= text.size() && re_->Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
        const size_t begin = static_cast<size_t>(match.data() - text.data());
        const size_t end = begin + match.size();
        // Matches shorter than two bytes cannot hold both delimiters and are dropped. The column
        // is the match minus its first and last byte, so "#NAME#" gives NAME.
        if (match.size() >= 2) out.push_back({begin, end, text.substr(begin + 1, match.size() - 2)});
        pos = end > begin ? end : end + 1;
    }
    return out;
}

const PlaceholderPattern& columnPlaceholders() {
    static const PlaceholderPattern pattern(R"(\#[A-Za-z_\-0-9$]{1,50}\#)");
    return pattern;
}

const PlaceholderPattern& kanbanPlaceholders() {
    static const PlaceholderPattern pattern(R"(\#[A-Za-z_\-0-9]{1,50}\#)");
    return pattern;
}

RowColumns columnsByPosition(const std::vector<std::string>& names, const std::vector<xsql::Value>& row) {
    return [&names, &row](std::string_view column) -> std::optional<std::string> {
        // Stops at the shorter of the two vectors, so surplus names or surplus values are never
        // read.
        for (size_t i = 0; i < names.size() && i < row.size(); ++i) {
            if (names[i] == column) return utils::ToString(row[i]);
        }
        return std::nullopt;
    };
}

RowColumns columnsByName(const utils::TextMap& values) {
    return [&values](std::string_view column) -> std::optional<std::string> {
        auto it = values.find(column);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

std::string replaceSubstitution(std::string_view tmpl, const RowColumns& row, Mode mode,
                                const PlaceholderPattern& pattern) {
    // Only the row and pattern slots are filled; the session slot is left null.
    return expandTemplate(tmpl, mode, Insertions{nullptr, &row, &pattern});
}

}  // namespace lumo::subs
