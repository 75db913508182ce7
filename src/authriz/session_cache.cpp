#include "authriz/session_cache.hpp"

#include "session/session.hpp"

namespace lumo::authriz {

namespace {

constexpr const char* kLoad =
    "select concat(a.id_authz, a.cmp_type, a.cmp_id) as cache_key, a.result "
    "from app.t_session_authz a where a.id_session = $1";

constexpr const char* kStore =
    "call app.p_set_session_auth(p_id_session => $1, p_id_authz => $2, p_result => $3, p_cmp_type => $4, "
    "p_cmp_id => $5)";

init::db::pg::Param nullIfEmpty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace

std::string cacheKey(int64_t schemeId, std::string_view cmpType, std::string_view cmpId) {
    std::string key = std::to_string(schemeId);
    key += cmpType;
    key += cmpId;
    return key;
}

CachedResults load(int64_t sessionId, init::db::xtx::Tx& repo) {
    auto r = repo.exec(kLoad, {std::to_string(sessionId)});
    CachedResults out;
    for (int row = 0; row < r.rows(); ++row) {
        out.insert_or_assign(std::string(r.text(row, 0)), r.text(row, 1) == "t");
    }
    return out;
}

void store(int64_t sessionId, int64_t schemeId, bool result, std::string_view cmpType, std::string_view cmpId,
           init::db::xtx::Tx& repo) {
    // The session row comes first, as for every write of a session's rows. Waiting
    // for it here would hold this request until the other one ends, for a result that
    // is only a cache: it is left uncached instead.
    if (!session::TryLockSessionRow(sessionId, repo)) return;
    repo.exec(kStore, {std::to_string(sessionId), std::to_string(schemeId), result ? "true" : "false",
                       nullIfEmpty(cmpType), nullIfEmpty(cmpId)});
}

}  // namespace lumo::authriz
