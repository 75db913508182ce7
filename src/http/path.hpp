#pragma once
// The path part of a request target: splitting off the query, decoding and cleaning.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::http {

struct TargetParts {
    std::string path;      // decoded
    std::string rawPath;   // as sent, escapes kept
    std::string rawQuery;  // text after the first '?', as sent
};

// Splits an origin-form ("/a/b?x=1") or absolute-form ("http://host/a/b?x=1") target
// and decodes the path ('+' stays a plus sign). Returns nothing for any other form of
// target and when the path holds a malformed percent escape (both answered 400).
std::optional<TargetParts> parseTarget(std::string_view target);

// A raw path as the router sees it: its segments, each decoded on its own, so that an
// escaped slash ("%2F") stays inside its segment instead of splitting it.
struct PathSegments {
    std::vector<std::string> segments;  // decoded; no empty, "." or ".." segments
    bool trailingSlash = false;         // "/a/" as opposed to "/a"; false for "/"
    bool clean = true;                  // false when the raw path had to be cleaned
};

// Splits and cleans a raw path: empty and "." segments are dropped, ".." removes the
// segment before it (never going above the root), also when written with escapes.
// Returns nothing for a malformed percent escape.
std::optional<PathSegments> splitPath(std::string_view rawPath);

// The raw path of `path`: segments escaped ('/' inside a segment as "%2F").
std::string joinPath(const PathSegments& path);

}  // namespace lumo::http
