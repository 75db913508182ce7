#pragma once
// Reading the query of an internal link.

#include <optional>
#include <string>
#include <string_view>

#include "cs/link_signature.hpp"

namespace lumo::subs {

// Query-component decoding ('+' is a blank, %XX the byte); a text that cannot be
// decoded comes back unchanged.
std::string unescapeIgnore(std::string_view text);

// Splits a link's raw query into decoded names and values, in their order. An '&'
// separates two pieces only when a '=' follows it before any other '&'; any other
// '&' stays inside the value before it, so "a=1&b&c=2" gives a = "1&b" and c = "2". A piece
// is split at its first '='; a piece without one is a name with an empty value; an
// empty piece is an empty name with an empty value.
cs::QueryPairs parseQuery(std::string_view rawQuery);

// The first value of parameter `name` by the standard query reading: pieces split at
// every '&', pieces holding ';' or failing to decode skipped. Nothing when absent.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view name);

}  // namespace lumo::subs
