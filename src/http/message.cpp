/*
 * Helpers behind the request and response types: case-insensitive lookup and editing of headers on
 * the ordered HeaderList, the plain-text error reply, and formatting of HTTP dates. Every header
 * operation compares names through equalsIgnoreCase, which folds only ASCII letters, so lookup,
 * replacement and removal agree on which entries share a name.
 */
#include "http/message.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace lumo::http {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Linear scan that returns the first match; the view points into the list and lasts only while
// that entry is neither changed nor removed.
std::optional<std::string_view> firstValue(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // The size test comes first, so std::equal never reads past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::optional<std::string_view> Request::header(std::string_view name) const { return firstValue(headers, name); }

std::optional<std::string_view> Response::header(std::string_view name) const { return firstValue(headers, name); }

void Response::setHeader(std::string_view name, std::string_view value) {
    // The first occurrence keeps its place so that a replaced header does not move.
    auto first = std::find_if(headers.begin(), headers.end(),
                              [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
    if (first == headers.end()) {
        addHeader(name, value);
        return;
    }
    first->second = std::string(value);
    // Later duplicates go after the first is overwritten: [A: 1, B: 2, a: 3] with setHeader("A",
    // "x") becomes [A: x, B: 2], the entry keeping the spelling it was stored with.
    headers.erase(std::remove_if(std::next(first), headers.end(),
                                 [&](const auto& h) { return equalsIgnoreCase(h.first, name); }),
                  headers.end());
}

void Response::addHeader(std::string_view name, std::string_view value) {
    // Appends without looking for an existing entry, so a name may repeat.
    headers.emplace_back(std::string(name), std::string(value));
}

void Response::removeHeader(std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
}

void replyError(Response& res, std::string_view text, int status) {
    // An earlier Content-Length would no longer match, since the body is replaced below.
    res.removeHeader("Content-Length");
    res.setHeader("Content-Type", "text/plain; charset=utf-8");
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.status = status;
    res.body.assign(text);
    res.body.push_back('\n');
}

std::string httpDate(std::chrono::system_clock::time_point when) {
    // Names are spelled out here because strftime's %a and %b follow the locale.
    static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    // gmtime_r fills the caller's tm with UTC fields; tm_wday counts from Sunday, matching kDays,
    // and tm_year from 1900.
    gmtime_r(&seconds, &utc);
    // The fixed form is 29 characters, so 40 leaves room for the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

}  // namespace lumo::http
