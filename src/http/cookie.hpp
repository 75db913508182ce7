#pragma once
// Reading cookies from Cookie headers with the usual tolerant rules: pairs separated
// by ";", blanks around them ignored, a value may be wrapped in double quotes, and a
// pair whose name or value holds characters a cookie cannot hold is skipped.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.hpp"

namespace lumo::http {

// Every valid cookie of one Cookie header value, in order.
std::vector<std::pair<std::string, std::string>> parseCookies(std::string_view header);
// The first cookie of that name across all Cookie headers of the request.
std::optional<std::string> findCookie(const Request& req, std::string_view name);

}  // namespace lumo::http
