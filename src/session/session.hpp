#pragma once
// A browser's session: read from the repository at the start of a request, changed in
// memory, stored by Commit when the request succeeds.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "init/db/xtx/tx.hpp"
#include "utils/text_map.hpp"

namespace lumo::diag {
class Diagnostic;
}

namespace lumo::session {

using utils::TextMap;
using TimePoint = std::chrono::system_clock::time_point;

// The shortest checksum key a session may have.
inline constexpr size_t kMinSaltBytes = 16;

class Session {
public:
    int64_t ID = 0;
    std::string CookieValue;
    std::optional<TimePoint> IdleTimeout;
    TimePoint LifeTimeout;
    std::optional<std::string> UserName;
    std::string Salt;  // raw bytes
    std::string AuthType;

    std::string Get(std::string_view name) const;
    void Put(const std::string& name, std::string value);
    void Remove(std::string_view name);
    TextMap Values() const { return values_; }
    TextMap& RawValues() { return values_; }

    // Stores this request's changes: under the session row's lock the stored values
    // are read again and only what this request set or removed is applied, so parallel
    // requests of one browser keep each other's values.
    //
    // Lock order: every write of a session's rows (its values, its cached
    // authorization results, its idle deadline) takes the session row's lock first and
    // keeps it to the end of the transaction, so two requests of one browser wait for
    // each other at most once and never crosswise.
    void Commit(init::db::xtx::Tx& tx);
    // Deletes the same user's other sessions.
    void AcquireExclusive(init::db::xtx::Tx& tx) const;
    void Delete(init::db::xtx::Tx& tx) const;
    // Removes the stored and in-memory values of the page's items. A text that is not a
    // decimal page number changes nothing.
    void ClearPageState(const std::string& pageNum, init::db::xtx::Tx& tx);

    // The Set-Cookie value: session=<value>; Path=<path>; Expires=<life deadline>;
    // HttpOnly[; Secure]; SameSite=Lax.
    std::string cookie(const std::string& path, bool secure) const;
    // Adds the cookie to the answer; every handler passes the path "/lumo".
    void WriteCookie(http::Response& res, const std::string& path, bool secure) const;
    // Adds the same cookie expiring now, so that the browser drops it (sign-out).
    void WriteExpiredCookie(http::Response& res, const std::string& path, bool secure) const;

    // Turns request parameters into session values (names upper-cased). Names the
    // repository marks restricted and names the server owns are refused with
    // "Session state protection violation".
    void SetRequestValues(diag::Diagnostic& diag, const std::map<std::string, std::string>& requestValues,
                          init::db::xtx::Tx& tx);

private:
    friend Session GetSession(const std::string&, init::db::xtx::Tx&);
    TextMap values_;
    TextMap loaded_;  // as read from the repository, to tell this request's changes apart
};

// The session of a cookie value; "no rows in result set" when there is none.
Session GetSession(const std::string& cookieValue, init::db::xtx::Tx& tx);
// A new session; SESSION and APP_USER are set in memory (stored by Commit).
Session CreateSession(const std::string& userName, const std::string& authType, init::db::xtx::Tx& tx);
// Throws core::NotAuthorizedError unless the session is valid; pushes its idle deadline
// (by IDLE_TIMEOUT, else by the default idle timeout) when nobody else holds its row.
void CheckSession(const std::string& cookieValue, init::db::xtx::Tx& tx);

// The idle timeout of sessions when the application has no IDLE_TIMEOUT setting: the
// deadline a new session starts with and the one each check pushes it to. Set once
// at start-up (config.json); 30 minutes unless set.
void setDefaultIdleTimeout(std::chrono::minutes idle);
std::chrono::minutes defaultIdleTimeout();

// Takes the session row's lock, waiting for it; held until the transaction ends.
// Writers of a session's rows call this before anything else (see Session::Commit).
void LockSessionRow(int64_t sessionId, init::db::xtx::Tx& tx);
// The same without waiting: false when another request holds the row.
bool TryLockSessionRow(int64_t sessionId, init::db::xtx::Tx& tx);

// Protection level of each name that the repository lists (item name → level).
std::map<std::string, std::string> getProtectionState(const std::vector<std::string>& names,
                                                      init::db::xtx::Tx& tx);

// Names the server owns: no request may set them.
bool isServerOwnedName(std::string_view upperName);
// Upper-cases with the Unicode title-case mapping of every character.
std::string toRequestName(std::string_view name);

}  // namespace lumo::session
