#pragma once
// How link rewriting learns whether a link's target page is protected: the request
// carries the lookup, tests hand in their own.

#include "request/request_context.hpp"

namespace lumo::subs {

using request::PageProtection;

// The request's lookup.
inline PageProtection requestPages(request::RequestContext& ctx) {
    return [&ctx](const std::string& pageNum) { return ctx.pageProtected(pageNum); };
}

}  // namespace lumo::subs
