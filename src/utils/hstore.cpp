/*
 * Writes the pairs as an hstore literal in the order TextMap iterates them. Each key and value is
 * double-quoted, with a backslash before every '"' and '\', so a"b is written as "a\"b".
 */
#include "utils/hstore.hpp"

#include <string_view>

namespace lumo::utils {

namespace {

void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace

std::string MapToHstore(const TextMap& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += ", ";
        appendQuoted(out, key);
        out += "=>";
        appendQuoted(out, value);
    }
    return out;
}

}  // namespace lumo::utils
