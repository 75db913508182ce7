/*
 * Splits an internal link's query into decoded name and value pairs by its own '&' rule. It also
 * reads one parameter by the library's standard query parsing.
 */
#include "subs/query.hpp"

#include <vector>

#include "core/url.hpp"

namespace lumo::subs {

namespace {

// Positions of the '&' characters that separate pieces: those whose next '&' or '='
// to the right is a '='. Found in one pass from the right.
std::vector<size_t> separatorPositions(std::string_view query) {
    std::vector<size_t> reversed;
    bool equalsComesNext = false;
    // Scanning from the right, equalsComesNext records whether a '=' was seen since the last '&'.
    // In "a=1&b&c=2" the '&' at index 5 separates pieces, but the one at index 3 does not.
    for (size_t i = query.size(); i-- > 0;) {
        if (query[i] == '&') {
            if (equalsComesNext) reversed.push_back(i);
            equalsComesNext = false;
        } else if (query[i] == '=') {
            equalsComesNext = true;
        }
    }
    // Positions are collected right to left, so they are reversed into ascending order for
    // parseQuery.
    return {reversed.rbegin(), reversed.rend()};
}

std::pair<std::string, std::string> splitPiece(std::string_view piece) {
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) return {unescapeIgnore(piece), std::string()};
    return {unescapeIgnore(piece.substr(0, eq)), unescapeIgnore(piece.substr(eq + 1))};
}

}  // namespace

std::string unescapeIgnore(std::string_view text) {
    std::string out;
    // When decoding fails, the raw text is returned instead of an error.
    if (core::url::unescape(text, true, out)) return out;
    return std::string(text);
}

cs::QueryPairs parseQuery(std::string_view rawQuery) {
    cs::QueryPairs pairs;
    size_t start = 0;
    for (size_t sep : separatorPositions(rawQuery)) {
        pairs.push_back(splitPiece(rawQuery.substr(start, sep - start)));
        start = sep + 1;
    }
    // The last piece is always added, so an empty query yields one pair with an empty name and an
    // empty value.
    pairs.push_back(splitPiece(rawQuery.substr(start)));
    return pairs;
}

std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view name) {
    const auto values = core::url::parseQueryValues(rawQuery);
    const std::string* first = core::url::firstValue(values, std::string(name));
    if (first == nullptr) return std::nullopt;
    return *first;
}

}  // namespace lumo::subs
