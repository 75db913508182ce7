#pragma once
// Authorization results cached for a session in the repository (app.t_session_authz),
// for the modes "ONCE_PER_SESSION" and "ONCE_PER_COMP". They go with the session.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "init/db/xtx/tx.hpp"

namespace lumo::authriz {

// The key of one cached result: the decimal scheme id, the component type and the
// component id written one after another ("17g0", "17ITEM4711"). Type codes are
// letters, so the scheme id cannot run into them.
std::string cacheKey(int64_t schemeId, std::string_view cmpType, std::string_view cmpId);

using CachedResults = std::map<std::string, bool, std::less<>>;

// Every stored result of the session, by cache key.
CachedResults load(int64_t sessionId, init::db::xtx::Tx& repo);

// Stores (or replaces) one result through app.p_set_session_auth; an empty component
// type or id is stored as NULL. While another request of the session holds the
// session row, nothing is stored (the result stays uncached).
void store(int64_t sessionId, int64_t schemeId, bool result, std::string_view cmpType, std::string_view cmpId,
           init::db::xtx::Tx& repo);

}  // namespace lumo::authriz
