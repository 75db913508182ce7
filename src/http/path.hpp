#pragma once
// The path part of a request target: splitting off the query, decoding and cleaning.

#include <optional>
#include <string>
#include <string_view>

namespace lumo::http {

struct TargetParts {
    std::string path;      // decoded
    std::string rawQuery;  // text after the first '?', as sent
};

// Splits an origin-form ("/a/b?x=1") or absolute-form ("http://host/a/b?x=1") target
// and decodes the path ('+' stays a plus sign). Returns nothing when the path holds a
// malformed percent escape (answered 400).
std::optional<TargetParts> parseTarget(std::string_view target);

// The canonical form of a path: rooted, no empty, "." or ".." segments. A trailing
// slash is kept, so that "/a/" stays a different path from "/a".
std::string cleanPath(std::string_view path);

}  // namespace lumo::http
