/*
 * Parses a URL reference into UrlReference components and writes it back out as text. parse
 * removes the fragment first and rejects control bytes in what is left. It then splits off the
 * scheme and the query, and chooses between an opaque rest, an authority (parseAuthority →
 * parseHost → decodeHost) and a plain path. setPath and setFragment store the decoded value, and
 * they keep the written text in rawPath or rawFragment only when re-escaping does not reproduce
 * it. escapedPath and escapedFragment reuse that raw text only while it still decodes to the
 * current decoded value, so a caller who edits path or fragment gets the standard escaping. text()
 * joins the pieces in scheme, authority, path, query, fragment order.
 */
#include "subs/url_reference.hpp"

#include <algorithm>

#include "core/url.hpp"

namespace lumo::subs {

namespace {

// Indexed by nibble: byte 0x3F gives '3' and 'F', so escapeKept writes "%3F".
constexpr char kHexUpper[] = "0123456789ABCDEF";

bool isAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(unsigned char c) { return isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }
bool isSubDelim(unsigned char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

// The cast to unsigned char lets bytes at or above 0x80 pass; only bytes 0x00–0x1F and 0x7F count
// as control.
bool hasControlByte(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

// Fragment characters kept as they are when written.
bool fragmentKeeps(unsigned char c) {
    if (isUnreserved(c)) return true;
    switch (c) {
        case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
        case '!': case '(': case ')': case '*':
            return true;
        default:
            return false;
    }
}

// Host characters: what may stand in a host as written, and what is written unescaped.
bool hostKeeps(unsigned char c) {
    if (isUnreserved(c) || isSubDelim(c)) return true;
    switch (c) {
        case ':': case '[': case ']': case '<': case '>': case '"':
            return true;
        default:
            return false;
    }
}

// Escapes byte by byte, so a multi-byte UTF-8 character becomes one escape per byte: "é" (C3 A9)
// becomes "%C3%A9".
std::string escapeKept(std::string_view s, bool (*keeps)(unsigned char)) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (keeps(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHexUpper[c >> 4]);
            out.push_back(kHexUpper[c & 0xF]);
        }
    }
    return out;
}

std::string escapeFragment(std::string_view s) { return escapeKept(s, fragmentKeeps); }

// True when `s` is a valid escaped form for a component whose standard escaping is
// `keeps`: sub-delimiters, ':', '@', brackets and percent escapes are allowed as well.
bool validEncoded(std::string_view s, bool (*keeps)(unsigned char)) {
    // '%' is accepted here whatever follows it; escapedPath and escapedFragment also require
    // unescape to succeed and to give back the stored decoded value.
    return std::all_of(s.begin(), s.end(), [keeps](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return isSubDelim(c) || c == ':' || c == '@' || c == '[' || c == ']' || c == '%' || keeps(c);
    });
}

// Like fragmentKeeps without '?', '!', '(', ')' and '*'. It is only used to validate rawPath; the
// path itself is escaped by core::url::escapePath.
bool pathKeeps(unsigned char c) {
    if (isUnreserved(c)) return true;
    switch (c) {
        case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
            return true;
        default:
            return false;
    }
}

// The port text includes its colon: "" and ":" pass, ":8080" passes, ":80a" fails.
bool validOptionalPort(std::string_view port) {
    if (port.empty()) return true;
    if (port.front() != ':') return false;
    return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decodes a host: ASCII characters outside the host set are refused; a percent
// escape must encode a non-ASCII byte or be "%25".
std::optional<std::string> decodeHost(std::string_view host) {
    std::string out;
    for (size_t i = 0; i < host.size(); ++i) {
        auto c = static_cast<unsigned char>(host[i]);
        if (c == '%') {
            // A '%' needs two hex digits after it inside the host; "%4" at the end is refused.
            if (i + 2 >= host.size() || !isHex(host[i + 1]) || !isHex(host[i + 2])) return std::nullopt;
            std::string_view esc = host.substr(i, 3);
            // A first hex digit below '8' means an ASCII byte, and only "%25" is allowed among
            // those. For example "%C3" passes but "%41" is refused. Letters compare above '8', so
            // 'A'–'F' count as non-ASCII.
            if (host[i + 1] < '8' && esc != "%25") return std::nullopt;
            std::string byte;
            core::url::unescape(esc, false, byte);
            out += byte;
            i += 2;
        } else if (c < 0x80 && !hostKeeps(c)) {
            return std::nullopt;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// For a bracketed literal the port is whatever follows the last ']', as in "[::1]:80" → ":80".
// Otherwise it follows the last ':': "host:x" is refused. The whole text, port included, is then
// decoded into the host.
std::optional<std::string> parseHost(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        auto close = host.rfind(']');
        if (close == std::string_view::npos) return std::nullopt;
        if (!validOptionalPort(host.substr(close + 1))) return std::nullopt;
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
        if (!validOptionalPort(host.substr(colon))) return std::nullopt;
    }
    return decodeHost(host);
}

bool validUserinfo(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%' || c == '@';
    });
}

// Splits on the last '@', so the userinfo may itself contain '@'. The host is parsed before the
// userinfo. Any '@' sets user, to an empty string for "@h". The first ':' separates the password,
// which may contain further colons.
bool parseAuthority(std::string_view authority, UrlReference& u) {
    auto at = authority.rfind('@');
    auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) return false;
    u.host = std::move(*host);
    if (at == std::string_view::npos) return true;
    std::string_view info = authority.substr(0, at);
    if (!validUserinfo(info)) return false;
    auto colon = info.find(':');
    std::string name;
    if (!core::url::unescape(info.substr(0, colon), false, name)) return false;
    u.user = std::move(name);
    if (colon != std::string_view::npos) {
        std::string password;
        if (!core::url::unescape(info.substr(colon + 1), false, password)) return false;
        u.password = std::move(password);
    }
    return true;
}

// Splits off "scheme:" when the text begins with one. A ':' at the very start is an
// error; any other character outside the scheme set means there is no scheme.
bool splitScheme(std::string_view text, std::string& scheme, std::string_view& rest) {
    rest = text;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (isAlpha(c)) continue;
        // A digit, '+', '-' or '.' in first place means there is no scheme. The call succeeds with
        // scheme empty and rest the whole text.
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) return true;
            continue;
        }
        if (c == ':') {
            if (i == 0) return false;
            scheme.assign(text.substr(0, i));
            std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                           [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
            rest = text.substr(i + 1);
        }
        // Any other character, such as the '/' in "a/b:c", ends the scan with no scheme.
        return true;
    }
    // A text made only of letters, such as "abc", has no scheme and is all path.
    return true;
}

// Checks only up to the first '/': "a:b/c" gives true, "a/b:c" gives false.
bool firstSegmentHasColon(std::string_view path) {
    return path.substr(0, path.find('/')).find(':') != std::string_view::npos;
}

// rawPath is set only when core::url::escapePath of the decoded path differs from the written
// text, so an empty rawPath means the standard form.
bool setPath(std::string_view written, UrlReference& u) {
    if (!core::url::unescape(written, false, u.path)) return false;
    if (core::url::escapePath(u.path) != written) u.rawPath.assign(written);
    return true;
}

bool setFragment(std::string_view written, UrlReference& u) {
    if (!core::url::unescape(written, false, u.fragment)) return false;
    if (escapeFragment(u.fragment) != written) u.rawFragment.assign(written);
    return true;
}

}  // namespace

// The fragment is split at the first '#' and decoded before anything else, so a '?' or "//" after
// the '#' is fragment text.
std::optional<UrlReference> UrlReference::parse(std::string_view text) {
    UrlReference u;
    auto hash = text.find('#');
    if (hash != std::string_view::npos) {
        if (!setFragment(text.substr(hash + 1), u)) return std::nullopt;
        text = text.substr(0, hash);
    }
    if (hasControlByte(text)) return std::nullopt;
    if (text == "*") {
        u.path = "*";
        return u;
    }
    std::string_view rest;
    if (!splitScheme(text, u.scheme, rest)) return std::nullopt;
    // forceQuery applies only when the single '?' is the last character: "a?" gives forceQuery and
    // no query, while "a?b?" gives rawQuery "b?". The query is kept exactly as written.
    if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
        u.forceQuery = true;
        rest.remove_suffix(1);
    } else if (auto q = rest.find('?'); q != std::string_view::npos) {
        u.rawQuery.assign(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    // With a scheme and no leading '/', the rest becomes opaque: "mailto:x@y" gives opaque "x@y".
    // With no scheme, "1a:b/c" is refused because its first segment would read as a scheme.
    if (rest.empty() || rest.front() != '/') {
        if (!u.scheme.empty()) {
            u.opaque.assign(rest);
            return u;
        }
        if (firstSegmentHasColon(rest)) return std::nullopt;
    }
    const bool hasAuthority = (!u.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//";
    if (hasAuthority) {
        std::string_view authority = rest.substr(2);
        // Cleared so that an authority with no '/' after it leaves an empty path.
        rest = std::string_view();
        if (auto slash = authority.find('/'); slash != std::string_view::npos) {
            rest = authority.substr(slash);
            authority = authority.substr(0, slash);
        }
        if (!parseAuthority(authority, u)) return std::nullopt;
    } else if (!u.scheme.empty() && !rest.empty() && rest.front() == '/') {
        u.omitHost = true;
    }
    if (!setPath(rest, u)) return std::nullopt;
    return u;
}

// A raw form that no longer decodes to path (path was changed after parsing) is ignored and the
// standard escaping is used instead.
std::string UrlReference::escapedPath() const {
    if (!rawPath.empty() && validEncoded(rawPath, pathKeeps)) {
        std::string decoded;
        if (core::url::unescape(rawPath, false, decoded) && decoded == path) return rawPath;
    }
    // "*" is returned unescaped, which matches what parse stores for the text "*".
    if (path == "*") return "*";
    return core::url::escapePath(path);
}

std::string UrlReference::escapedFragment() const {
    if (!rawFragment.empty() && validEncoded(rawFragment, fragmentKeeps)) {
        std::string decoded;
        if (core::url::unescape(rawFragment, false, decoded) && decoded == fragment) return rawFragment;
    }
    return escapeFragment(fragment);
}

// Writing "//" is skipped for an omitHost reference with neither host nor user, which makes
// "file:/x" come back as written. "//" is also skipped when host, path and user are all empty, so
// "http:" stays "http:".
std::string UrlReference::text() const {
    std::string out;
    if (!scheme.empty()) out += scheme + ":";
    if (!opaque.empty()) {
        out += opaque;
    } else {
        if (!scheme.empty() || !host.empty() || user) {
            if (!(omitHost && host.empty() && !user)) {
                if (!host.empty() || !path.empty() || user) out += "//";
                if (user) {
                    out += core::url::escapeUserInfo(*user);
                    if (password) out += ":" + core::url::escapeUserInfo(*password);
                    out += "@";
                }
                if (!host.empty()) out += escapeKept(host, hostKeeps);
            }
        }
        std::string p = escapedPath();
        // A path after a host needs a leading '/', otherwise "h" and "p" would run together as
        // "hp".
        if (!p.empty() && p.front() != '/' && !host.empty()) out += "/";
        // A relative path whose first segment holds ':' would read as a scheme.
        if (out.empty() && firstSegmentHasColon(p)) out += "./";
        out += p;
    }
    // forceQuery keeps a lone '?' even when the query is empty.
    if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
    if (!fragment.empty()) out += "#" + escapedFragment();
    return out;
}

}  // namespace lumo::subs
