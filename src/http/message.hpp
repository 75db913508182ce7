#pragma once
// The request and response as handlers see them. Independent of the HTTP library:
// only the server's own translation unit knows Beast/Asio.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;       // as sent: "GET", "POST", ...
    std::string target;       // raw request target: "/lumo/showPage?page=1"
    std::string path;         // decoded path without the query
    std::string rawQuery;     // text after '?', not decoded
    HeaderList headers;       // in the order received
    std::string body;
    std::string remoteAddr;   // "ip:port" of the peer
    std::map<std::string, std::string> pathVars;  // filled by the router

    // First value of a header, name compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
    int status = 200;
    HeaderList headers;
    std::string body;

    // Replaces every header of that name (case-insensitive) with one value.
    void setHeader(std::string_view name, std::string_view value);
    void addHeader(std::string_view name, std::string_view value);
    void removeHeader(std::string_view name);
    std::optional<std::string_view> header(std::string_view name) const;
};

// The plain-text error reply: body is `text` plus a line feed, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options "nosniff", no Content-Length.
void replyError(Response& res, std::string_view text, int status);

// An HTTP date in the IMF-fixdate form ("Mon, 02 Jan 2006 15:04:05 GMT"), as used by
// the Date header and cookie expiry.
std::string httpDate(std::chrono::system_clock::time_point when);

// ASCII comparison without regard to case, as header names are compared.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace lumo::http
