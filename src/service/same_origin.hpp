#pragma once
// Requests that change state must come from the server's own pages: a browser names
// the page that sent a request in Origin and Sec-Fetch-Site, and a request another
// site made with this site's cookie is refused.

#include <string>
#include <vector>

#include "http/message.hpp"

namespace lumo::service {

// True when neither header names another site. Requests without the headers (older
// browsers, programs) pass: the session cookie is SameSite=Lax already. Origin is
// compared with the Host the request was sent to, or, from a trusted proxy, with
// X-Forwarded-Host.
bool sameOrigin(const http::Request& req, const std::vector<std::string>& trustedProxies);

}  // namespace lumo::service
