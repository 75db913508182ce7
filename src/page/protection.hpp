#pragma once
// The repository's answer to "is page N protected?", which link rewriting asks for
// every internal link it signs.

#include "request/request_context.hpp"

namespace lumo::page {

// Looks pages up through the request's repository transaction. A missing page is
// nothing; any other error is written to the trace and is nothing as well, since a
// link that cannot be checked is simply left as written. The lookup refers to `ctx`.
request::PageProtection RepositoryPages(request::RequestContext& ctx);

}  // namespace lumo::page
