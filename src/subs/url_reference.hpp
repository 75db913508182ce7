#pragma once
// A URL reference (absolute or relative) taken apart and put back together by the
// usual rules: components are decoded when read and written in their standard
// escaped form, except that a path or fragment already written in a valid escaped
// form is kept as written. Used to rebuild the query of internal links without
// touching the rest.

#include <optional>
#include <string>
#include <string_view>

namespace lumo::subs {

struct UrlReference {
    std::string scheme;  // lower case; empty for a relative reference
    std::string opaque;  // the rest of "scheme:rest" when rest does not begin with '/'
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string host;     // decoded, port included
    bool omitHost = false;  // "scheme:/path": no authority was written
    std::string path;     // decoded
    std::string rawPath;  // as written, when that differs from the standard escaping
    bool forceQuery = false;  // a '?' with nothing after it
    std::string rawQuery;
    std::string fragment;     // decoded
    std::string rawFragment;  // as written, when that differs from the standard escaping

    // Nothing for a reference that cannot be read: control characters, a bad percent
    // escape, a scheme-less reference whose first segment holds ':', a bad host or port.
    static std::optional<UrlReference> parse(std::string_view text);
    // The standard text form: scheme, "//" and authority, escaped path, '?' and query,
    // '#' and escaped fragment.
    std::string text() const;
    std::string escapedPath() const;
    std::string escapedFragment() const;
};

}  // namespace lumo::subs
