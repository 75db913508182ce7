#pragma once
// URL escaping and form encoding with the byte-exact rules browsers and the platform's
// tools expect (unreserved characters kept, upper-case %XX, blank as '+' in queries).

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::core::url {

// Escapes a text for a query component: blank → '+', everything but A-Z a-z 0-9 - _ . ~ → %XX.
std::string queryEscape(std::string_view s);
// Escapes one path segment ('/' escaped too).
std::string pathSegmentEscape(std::string_view s);
// Escapes a path: '/' and the path's sub-delimiters are kept.
std::string escapePath(std::string_view s);
// Escapes a user name or password of a URL's user information.
std::string escapeUserInfo(std::string_view s);
// "k=v&k2=v2" with keys sorted (stable: values of one key keep their order), both escaped.
std::string encodeQuery(std::vector<std::pair<std::string, std::string>> pairs);
// Decodes %XX sequences (and '+' as blank when `plusAsSpace`); returns false on a bad escape.
bool unescape(std::string_view s, bool plusAsSpace, std::string& out);

// A request's query parameters: each name with its values in the order given.
using QueryValues = std::map<std::string, std::vector<std::string>>;
// The standard reading of a raw query: pieces split at every '&'; a piece holding ';'
// or failing to decode is skipped; a piece without '=' is a name with an empty value.
QueryValues parseQueryValues(std::string_view rawQuery);
// The first value of `name`, or nothing.
const std::string* firstValue(const QueryValues& values, const std::string& name);

}  // namespace lumo::core::url
