/*
 * Checks the session cookie against the database and verifies the checksum of protected page
 * links. checkProtectedPage splits the raw query itself and keeps the presented cs value aside. It
 * drops parameters that are not signed, decodes the rest in query order, and compares cs with the
 * hex checksum computed from them and the key.
 */
#include "service/session_check.hpp"

#include "core/error.hpp"
#include "core/url.hpp"
#include "cs/checksum.hpp"
#include "cs/link_signature.hpp"
#include "http/cookie.hpp"

namespace lumo::service {

session::Session checkSession(diag::Diagnostic& diag, const http::Request& req, init::db::xtx::Tx& tx) {
    diag.Info("Checking session.");
    auto cookie = http::findCookie(req, "session");
    if (!cookie) throw core::MissingCookieError();
    // CheckSession runs before GetSession, so its errors surface before any session is loaded.
    session::CheckSession(*cookie, tx);
    // The cookie value is a credential: the trace keeps it out of the line's text.
    diag.Info(std::string("Found session for cookie: ") + diag::kMasked);
    return session::GetSession(*cookie, tx);
}

namespace {

// Decodes a query component; a bad escape is named in the error ("invalid URL escape "%zz"").
std::string decodeComponent(std::string_view s) {
    std::string out;
    // The fast path decodes the whole component; on failure each '%' escape is tried alone to name
    // the first bad one, so "a%zzb" reports "%zz" and a trailing "%4" reports "%4".
    if (core::url::unescape(s, true, out)) return out;
    for (auto pct = s.find('%'); pct != std::string_view::npos; pct = s.find('%', pct + 1)) {
        std::string_view esc = s.substr(pct, 3);
        std::string ignored;
        if (esc.size() < 3 || !core::url::unescape(esc, false, ignored))
            throw core::Error("invalid URL escape \"" + std::string(esc) + "\"");
    }
    // Reached when every escape decodes on its own but the whole component still does not.
    throw core::Error("invalid URL escape");
}

}  // namespace

void checkProtectedPage(std::string_view rawQuery, ProtectionMode mode, const std::string& pageNum,
                        std::string_view key) {
    std::string presented;
    cs::QueryPairs signedPairs;
    while (!rawQuery.empty()) {
        auto amp = rawQuery.find('&');
        std::string_view part = rawQuery.substr(0, amp);
        rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
        // Empty segments from "a=1&&b=2" or a trailing '&' are skipped; a part with no '=' is
        // signed with an empty value.
        if (part.empty()) continue;
        auto eq = part.find('=');
        std::string_view name = part.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
        if (name == "cs") {
            // When cs is repeated, the last value is the one checked.
            presented = std::string(value);
            continue;
        }
        // debug is never signed; page is left out only in SHOW mode, because pageNum is signed in
        // its place.
        if ((name == "page" && mode == ProtectionMode::SHOW) || name == "debug") continue;
        signedPairs.emplace_back(decodeComponent(name), decodeComponent(value));
    }
    // With no signed parameters, no cs is required at all.
    if (signedPairs.empty()) return;
    std::optional<std::string> page;
    if (mode == ProtectionMode::SHOW) page = pageNum;
    std::string text = cs::protectedLinkText(page, signedPairs);
    bool ok = false;
    try {
        ok = cs::CheckHexEncoded(text, presented, key);
    } catch (const core::Error&) {
        ok = false;
    }
    if (!ok) throw core::Error("wrong checksum provided");
}

}  // namespace lumo::service
