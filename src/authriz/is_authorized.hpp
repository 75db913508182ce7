#pragma once
// Whether the current user may see or run a component guarded by an authorization
// scheme, with the caches a scheme can ask for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "request/request_context.hpp"

namespace lumo::authriz {

using request::RequestContext;

// The component under test, named by its type code ("PAGE", "REGION", "ITEM",
// "BUTTON", "GRID_OPER" …) and its id as text.
struct Component {
    std::string type;
    std::string id;
};

struct Authorization {
    bool authorized = false;
    // The scheme's error_message, handed back whatever the result; callers that turn a
    // refusal into an error (the page check) use it as the error's text.
    std::optional<std::string> errorMessage{};
};

// How long a scheme's result is kept.
enum class Caching {
    none,            // evaluated on every check
    oncePerSession,  // one result for the whole session, stored in the repository
    oncePerComp,     // one result per component and session, stored in the repository
    oncePerPage,     // one result per page request, in the request's authorization cache
};

// The mode a stored `caching` text names; anything else, NULL included, is none.
Caching cachingMode(const std::optional<std::string>& text);

// A component without a scheme (`schemeId` nullopt) is authorized at once, without
// touching the repository. Otherwise the scheme is read and answered from its cache,
// or evaluated and its result recorded. A scheme whose type is not a condition type
// (or that has no type) refuses, with an ERROR trace line, and nothing is cached.
//
// Throws a missing scheme (core::NoRowsError), repository, data-source and condition
// errors.
Authorization IsAuthorized(RequestContext& ctx, std::optional<int64_t> schemeId,
                           const std::optional<Component>& component = std::nullopt);

}  // namespace lumo::authriz
