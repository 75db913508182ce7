#pragma once
// An authorization scheme: a named test, defined once per application, that decides
// whether the current user may see or run a component. It is evaluated like a
// condition on one data source.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "request/request_context.hpp"

namespace lumo::authriz {

using request::RequestContext;

// One row of app.t_authorization_schemes.
struct Scheme {
    int64_t id = 0;
    std::optional<std::string> code{};        // source: SQL, code or expression
    std::vector<std::string> input{};         // bind names of `code`
    std::optional<std::string> errMsg{};      // error_message: handed back with the result
    std::optional<int64_t> sourceID{};        // id_source: the data source it runs on
    std::optional<std::string> caching{};     // caching mode
    std::optional<std::string> schemaType{};  // schema_type: a condition type
    std::optional<bool> namedBinds{};
};

// The scheme with this id; core::NoRowsError when there is none.
Scheme getAuthz(int64_t id, init::db::xtx::Tx& repo);

// True when the scheme's type is one a condition knows. A scheme of any other type,
// none included, must not be evaluated: as a condition it would admit everyone.
bool hasKnownType(const Scheme& scheme);

// Evaluates the scheme as a condition over the session values, on the request's
// transaction of the scheme's data source (opened on first use).
bool check(const Scheme& scheme, RequestContext& ctx);

}  // namespace lumo::authriz
