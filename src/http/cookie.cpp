/*
 * Splits Cookie header values into name/value pairs and looks one name up across a request's
 * headers. parseCookies walks a value one ';'-separated piece at a time, trims it, checks the name
 * with isTokenChar and the value with cookieValue, and drops a failing pair instead of rejecting
 * the header; findCookie runs it over each Cookie header in order.
 */
#include "http/cookie.hpp"

namespace lumo::http {

namespace {

// True only for a token byte: no control byte, blank, DEL, byte above 0x7e or separator.
bool isTokenChar(unsigned char c) {
    if (c <= 0x20 || c >= 0x7f) return false;
    switch (c) {
        case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\': case '"':
        case '/': case '[': case ']': case '?': case '=': case '{': case '}':
            return false;
        default:
            return true;
    }
}

// Bytes a cookie value may hold: printable ASCII except blank, '"', ';' and '\'.
bool isCookieValueChar(unsigned char c) { return c >= 0x21 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The quotes come off only when both ends have one; a lone quote then fails the check, since '"'
// is not a value byte. Example: "abc" in quotes gives abc, while a value with only an opening
// quote gives nothing.
std::optional<std::string> cookieValue(std::string_view raw) {
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
    for (unsigned char c : raw) {
        // A blank or a comma is tolerated inside a value, as browsers send them.
        if (!isCookieValueChar(c) && c != ' ' && c != ',') return std::nullopt;
    }
    return std::string(raw);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseCookies(std::string_view header) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!header.empty()) {
        auto semi = header.find(';');
        std::string_view part = trim(header.substr(0, semi));
        // With no ';' left this empties the header, so the loop ends after this piece.
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        std::string_view name = trim(part.substr(0, eq));
        // A piece without '=' keeps its name with an empty value: "a=1; b" gives (a, 1) and (b,
        // "").
        std::string_view raw = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
        if (name.empty()) continue;
        bool validName = true;
        for (unsigned char c : name) validName = validName && isTokenChar(c);
        if (!validName) continue;
        auto value = cookieValue(raw);
        if (!value) continue;
        out.emplace_back(std::string(name), std::move(*value));
    }
    return out;
}

// Cookie names are compared with exact case, unlike the header name; the first matching cookie of
// the first header that holds it wins.
std::optional<std::string> findCookie(const Request& req, std::string_view name) {
    for (const auto& [k, v] : req.headers) {
        if (!equalsIgnoreCase(k, "Cookie")) continue;
        for (auto& [cn, cv] : parseCookies(v)) {
            if (cn == name) return cv;
        }
    }
    return std::nullopt;
}

}  // namespace lumo::http
