/*
 * Loads, checks, changes and stores browser sessions through the caller's transaction. GetSession
 * reads a session row and its stored values and keeps a copy of those values in loaded_. Commit
 * later compares the current values with that copy, and writes only what this request set or
 * removed, applied to values read again under the session row's lock. CreateSession and
 * CheckSession start or push the idle deadline by the IDLE_TIMEOUT setting, or by the server
 * default when the setting is blank, which is logged once per process. SetRequestValues
 * upper-cases parameter names, refuses restricted and server-owned ones, and masks password values
 * in the trace.
 */
#include "session/session.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <set>

#include "core/error.hpp"
#include "core/logger.hpp"
#include "cs/checksum.hpp"
#include "diag/diagnostic.hpp"
#include "utils/hstore.hpp"

namespace lumo::session {

using init::db::pg::Params;
using Transaction = init::db::xtx::Tx;

namespace {

// The repository sends fractional epoch seconds as text, which are rounded to whole microseconds:
// "1.25" becomes 1250000 µs. std::stod throws on text that is not a number.
TimePoint fromEpochText(std::string_view text) {
    double secs = std::stod(std::string(text));
    return TimePoint(std::chrono::microseconds(static_cast<long long>(std::llround(secs * 1e6))));
}

// A text array parameter: {"a","b"} with quotes and backslashes escaped.
std::string textArray(const std::vector<std::string>& items) {
    // Each item is quoted and its quotes and backslashes are escaped, so the items a"b and c give
    // {"a\"b","c"}. An empty list gives {}.
    std::string out = "{";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('"');
        for (char c : items[i]) {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    return out + "}";
}

bool isDecimalInteger(const std::string& s) {
    // A single leading sign is allowed, and at least one digit must follow: "+12" passes, while
    // "", "-" and "1a" fail.
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Rows with a null name are skipped. A name seen twice keeps the value of the later row.
TextMap readStoredValues(int64_t id, Transaction& tx) {
    auto r = tx.exec(
        "select v.item_name, v.item_value from app.t_session_values v where v.id_session = $1 and v.item_name is not null",
        {std::to_string(id)});
    TextMap values;
    for (int i = 0; i < r.rows(); ++i) values[std::string(r.text(i, 0))] = std::string(r.text(i, 1));
    return values;
}

// Atomic, so that the start-up setter and the request threads that read it need no lock.
std::atomic<long long> defaultIdleMinutes{30};

// Gives text such as "30 minutes", which the queries cast with ::interval.
std::string defaultIdleInterval() { return std::to_string(defaultIdleMinutes.load()) + " minutes"; }

void warnMissingIdleTimeout() {
    // Once per process: the setting is missing for every session alike.
    static std::atomic<bool> warned{false};
    // exchange returns the previous flag, so only the first caller sees false and logs.
    if (!warned.exchange(true))
        core::logLine("IDLE_TIMEOUT is not set: sessions use the default idle timeout of " + defaultIdleInterval());
}

// Session rows are locked in this mode: it keeps other requests from changing the
// row but not from adding rows that refer to it (values, cached authorization
// results), whose foreign-key checks only share-lock the row's key.
constexpr const char* kLockRow = "select s.id from app.t_sessions s where s.id = $1 for no key update";
// With skip locked, a row held by another transaction comes back as no row instead of a wait.
// TryLockSessionRow reads that as false.
constexpr const char* kTryLockRow = "select s.id from app.t_sessions s where s.id = $1 for no key update skip locked";

}  // namespace

// A missing name and an empty value both come back as "".
std::string Session::Get(std::string_view name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

void Session::Put(const std::string& name, std::string value) { values_[name] = std::move(value); }

// Changes memory only. Commit finds the name in loaded_ but not in values_, and deletes it from
// storage.
void Session::Remove(std::string_view name) {
    auto it = values_.find(name);
    if (it != values_.end()) values_.erase(it);
}

// The idle deadline may be null, which leaves IdleTimeout empty. The salt arrives as hex and is
// decoded to raw bytes before it is checked against kMinSaltBytes, the same 16-byte bound the
// CheckSession queries use.
Session GetSession(const std::string& cookieValue, Transaction& tx) {
    auto r = tx.exec(
        "select s.id, extract(epoch from s.idle_timeout_on), extract(epoch from s.life_timeout_on), s.user_name, "
        "encode(s.salt, 'hex'), s.auth_type from app.t_sessions s where s.cookie_value = $1",
        {cookieValue});
    if (r.rows() == 0) throw core::NoRowsError();
    Session s;
    s.ID = std::stoll(std::string(r.text(0, 0)));
    s.CookieValue = cookieValue;
    if (!r.isNull(0, 1)) s.IdleTimeout = fromEpochText(r.text(0, 1));
    s.LifeTimeout = fromEpochText(r.text(0, 2));
    s.UserName = r.optText(0, 3);
    s.Salt = cs::hexDecode(r.text(0, 4));
    s.AuthType = std::string(r.text(0, 5));
    // A short key would make every checksum of the session guessable.
    if (s.Salt.size() < kMinSaltBytes) throw core::NotAuthorizedError();
    s.values_ = readStoredValues(s.ID, tx);
    // This snapshot is what Commit compares against to find this request's own changes.
    s.loaded_ = s.values_;
    return s;
}

void setDefaultIdleTimeout(std::chrono::minutes idle) { defaultIdleMinutes = idle.count(); }

std::chrono::minutes defaultIdleTimeout() { return std::chrono::minutes(defaultIdleMinutes.load()); }

// The result is not read, so an id with no row locks nothing and raises no error here.
void LockSessionRow(int64_t sessionId, Transaction& tx) { tx.exec(kLockRow, {std::to_string(sessionId)}); }

bool TryLockSessionRow(int64_t sessionId, Transaction& tx) {
    return tx.exec(kTryLockRow, {std::to_string(sessionId)}).rows() > 0;
}

Session CreateSession(const std::string& userName, const std::string& authType, Transaction& tx) {
    // The function returns the new cookie value. The update below touches the row only when
    // IDLE_TIMEOUT is missing or blank after trimming. In that case the idle deadline becomes now
    // plus the server default, and the affected count triggers the warning.
    auto r = tx.exec("select app.f_create_session($1, $2)", {userName, authType});
    std::string cookie(r.text(0, 0));
    // Without the setting the repository starts the idle deadline with its own
    // default; the server's is the one every check pushes by, so it starts with it too.
    auto fallback = tx.exec(
        "update app.t_sessions s set idle_timeout_on = now() + $2::interval where s.cookie_value = $1 "
        "and not exists (select 1 from app.t_settings x where x.key = 'IDLE_TIMEOUT' and nullif(trim(x.value), '') is not null)",
        {cookie, defaultIdleInterval()});
    if (fallback.affected() > 0) warnMissingIdleTimeout();
    Session s = GetSession(cookie, tx);
    // These are put after GetSession, so they are in values_ but not in loaded_. Commit therefore
    // sees them as changes and stores them.
    s.Put("SESSION", cookie);
    s.Put("APP_USER", userName);
    return s;
}

void CheckSession(const std::string& cookieValue, Transaction& tx) {
    // The usual case in one round trip: the row is valid, free, and its idle deadline
    // is pushed. A row that another request holds is skipped, not waited for.
    auto pushed = tx.exec(
        "with held as (select s.id from app.t_sessions s where s.cookie_value = $1 and now() < s.idle_timeout_on "
        "and now() < s.life_timeout_on and not s.is_dev and length(s.salt) >= 16 for no key update skip locked) "
        "update app.t_sessions s set idle_timeout_on = now() + coalesce(t.idle::interval, $2::interval) "
        "from held, (select (select nullif(trim(x.value), '') from app.t_settings x where x.key = 'IDLE_TIMEOUT') as idle) t "
        "where s.id = held.id returning t.idle is not null",
        {cookieValue, defaultIdleInterval()});
    // The update returns "t" when the setting supplied the interval, and "f" when the default was
    // used.
    if (pushed.rows() > 0) {
        if (pushed.text(0, 0) != "t") warnMissingIdleTimeout();
        return;
    }
    // Nothing pushed: the session is not valid, or another request holds its row (it
    // stays valid then, and its deadline is left to that request).
    auto valid = tx.exec(
        "select exists(select 1 from app.t_sessions s where s.cookie_value = $1 and now() < s.idle_timeout_on "
        "and now() < s.life_timeout_on and not s.is_dev and length(s.salt) >= 16)",
        {cookieValue});
    if (valid.text(0, 0) != "t") throw core::NotAuthorizedError();
}

// Example: loaded_ {A:1,B:2} and values_ {A:1,B:3,C:4} give changed {B:3,C:4} and nothing removed.
// If another request stored D:5 meanwhile, the result stored is {A:1,B:3,C:4,D:5}.
void Session::Commit(Transaction& tx) {
    TextMap changed;
    std::vector<std::string> removed;
    for (const auto& [k, v] : values_) {
        auto it = loaded_.find(k);
        if (it == loaded_.end() || it->second != v) changed[k] = v;
    }
    for (const auto& [k, v] : loaded_) {
        if (!values_.count(k)) removed.push_back(k);
    }
    // With nothing to write, no lock is taken and no query is run.
    if (changed.empty() && removed.empty()) return;

    // The lock is taken before the values are read again, so no other commit can land between this
    // read and the write.
    LockSessionRow(ID, tx);
    TextMap merged = readStoredValues(ID, tx);
    for (const auto& k : removed) merged.erase(k);
    for (auto& [k, v] : changed) merged[k] = v;
    // The whole merged map is passed as one hstore text, not just the changes.
    tx.exec("call app.p_set_session_items($1,$2)", {utils::MapToHstore(merged), std::to_string(ID)});
    // Both maps now equal storage, so a second Commit with no further change returns early.
    values_ = merged;
    loaded_ = std::move(merged);
}

void Session::AcquireExclusive(Transaction& tx) const {
    // Dev sessions and this session are kept. The others are deleted one at a time, in ascending
    // id order.
    auto others = tx.exec(
        "select s.id from app.t_sessions s where s.user_name = $1 and not s.is_dev and s.id <> $2 order by s.id",
        {UserName, std::to_string(ID)});
    for (int i = 0; i < others.rows(); ++i) {
        tx.exec("call app.p_delete_session($1)", {std::string(others.text(i, 0))});
    }
}

void Session::Delete(Transaction& tx) const { tx.exec("call app.p_delete_session($1)", {std::to_string(ID)}); }

void Session::ClearPageState(const std::string& pageNum, Transaction& tx) {
    // The check runs before $2::integer casts the text, so text that is not a number never reaches
    // the cast.
    if (!isDecimalInteger(pageNum)) return;
    // The session row before its values, as Commit does: two requests of one browser
    // then never hold each other's rows crosswise.
    LockSessionRow(ID, tx);
    auto r = tx.exec(
        "delete from app.t_session_values v using app.t_sessions s "
        "where s.id = v.id_session and s.cookie_value = $1 "
        "and v.id_item in (select i.id from item.t_page_items i where i.id_page = utils.f_page_id($2::integer)) "
        "returning v.item_name",
        {CookieValue, pageNum});
    // Rows come from the delete's returning clause, so these names are gone from storage. Removing
    // them from both maps keeps loaded_ equal to storage, so Commit neither stores nor deletes
    // them again.
    for (int i = 0; i < r.rows(); ++i) {
        if (r.isNull(i, 0)) continue;
        std::string name(r.text(i, 0));
        Remove(name);
        loaded_.erase(name);
    }
}

namespace {

std::string cookieText(const std::string& value, const std::string& path, TimePoint expires, bool secure) {
    // With value abc, path /lumo and secure set, this gives "session=abc; Path=/lumo;
    // Expires=<http date>; HttpOnly; Secure; SameSite=Lax".
    std::string c = "session=" + value + "; Path=" + path + "; Expires=" + http::httpDate(expires) + "; HttpOnly";
    if (secure) c += "; Secure";
    return c + "; SameSite=Lax";
}

}  // namespace

std::string Session::cookie(const std::string& path, bool secure) const {
    return cookieText(CookieValue, path, LifeTimeout, secure);
}

void Session::WriteCookie(http::Response& res, const std::string& path, bool secure) const {
    res.addHeader("Set-Cookie", cookie(path, secure));
}

void Session::WriteExpiredCookie(http::Response& res, const std::string& path, bool secure) const {
    // Expires is set to now rather than the life deadline, so the browser discards the cookie at
    // once.
    res.addHeader("Set-Cookie", cookieText(CookieValue, path, std::chrono::system_clock::now(), secure));
}

std::map<std::string, std::string> getProtectionState(const std::vector<std::string>& names, Transaction& tx) {
    std::map<std::string, std::string> out;
    // An empty list returns without a query. Names the view does not list are absent from the
    // result, and a null level maps to "".
    if (names.empty()) return out;
    auto r = tx.exec("select s.item_name, s.protection_level from item.v_all_items s where item_name = any($1)",
                     {textArray(names)});
    for (int i = 0; i < r.rows(); ++i) {
        if (!r.isNull(i, 0)) out[std::string(r.text(i, 0))] = r.optText(i, 1).value_or("");
    }
    return out;
}

bool isServerOwnedName(std::string_view n) {
    // std::less<> lets count look up a string_view without building a std::string.
    static const std::set<std::string, std::less<>> owned = {
        "SESSION", "APP_USER", "APP_USER_GROUPS", "PAGE_ID", "AFTER_LOGIN_URL", "OIDC_PKCE", "RESPONSE"};
    // Any name starting with CGI_ is also server-owned.
    return owned.count(n) > 0 || n.rfind("CGI_", 0) == 0;
}

std::string toRequestName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(name.data());
    const auto len = static_cast<int32_t>(name.size());
    while (i < len) {
        UChar32 c;
        int32_t start = i;
        // U8_NEXT advances i past one code point, or past the ill-formed bytes with c set
        // negative.
        U8_NEXT(s, i, len, c);
        if (c < 0) {  // not UTF-8: keep the byte as it is
            out.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
            continue;
        }
        // Title case maps ASCII as upper case does ("item_1" becomes "ITEM_1"), but differs for
        // digraphs such as U+01C6, which becomes U+01C5 and not U+01C4.
        UChar32 t = u_totitle(c);
        uint8_t buf[4];
        int32_t n = 0;
        UBool error = false;
        // Writes the one to four UTF-8 bytes of t into buf and advances n.
        U8_APPEND(buf, n, 4, t, error);
        if (error) continue;  // cannot happen for a valid code point; keeps the text well-formed
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

void Session::SetRequestValues(diag::Diagnostic& diag, const std::map<std::string, std::string>& requestValues,
                               Transaction& tx) {
    if (requestValues.empty()) return;
    // Each entry points at a value in requestValues, so that map must outlive this call.
    std::vector<std::pair<std::string, const std::string*>> params;
    std::vector<std::string> names;
    for (const auto& [name, value] : requestValues) {
        params.emplace_back(toRequestName(name), &value);
        names.push_back(params.back().first);
    }
    // Protection levels are looked up by the converted names. Two request names that convert to
    // the same name are both processed, and the later one in map order wins.
    auto levels = getProtectionState(names, tx);
    // Values of password items never reach the trace; looked up only when tracing.
    std::set<std::string, std::less<>> secret;
    // The extra query for password items runs only when a trace will be written.
    if (diag.debugEnabled()) {
        auto r = tx.exec("select i.name from item.t_page_items i where i.name = any($1) and upper(i.type) = 'PASSWORD'",
                         {textArray(names)});
        for (int i = 0; i < r.rows(); ++i) secret.insert(std::string(r.text(i, 0)));
    }
    for (const auto& [name, value] : params) {
        const std::string& shown = secret.count(name) ? std::string(diag::kMasked) : *value;
        auto level = levels.find(name);
        // A level of "R", or a server-owned name, is logged and then throws. Names earlier in the
        // loop have already been put.
        if ((level != levels.end() && level->second == "R") || isServerOwnedName(name)) {
            diag.Debug("Session state violation: " + name + "=>" + shown);
            throw core::Error("Session state protection violation");
        }
        Put(name, *value);
        diag.Debug("Session state: " + name + "=>" + shown);
    }
}

}  // namespace lumo::session
