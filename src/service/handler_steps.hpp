#pragma once
// Steps the action, download, script and style handlers share.

#include <string>

#include "page/props.hpp"
#include "service/frame.hpp"

namespace lumo::service {

// The session of the request's cookie, put into the context: no cookie or a session
// that is no longer valid answers 401 with the error's entry; a session that cannot
// be read answers 500. No session is created.
void requireCookieSession(Frame& f);

// Copies the proxy headers into the session's CGI_* values.
void putServerInfo(Frame& f);

// An anonymous visitor ("nobody") may only reach public pages: 401 "Not Authorized".
void requireSignedInForPrivatePage(Frame& f, const page::PageProps& props);

// The page's own authorization scheme; a refusal (its text is the scheme's message)
// or an error answers 500 after the data sources rolled back.
void requirePageAuthorization(Frame& f, const page::PageProps& props);

}  // namespace lumo::service
