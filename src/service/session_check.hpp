#pragma once
// The session check of the handlers, and the check of protected page addresses.

#include <string>
#include <string_view>

#include "diag/diagnostic.hpp"
#include "http/message.hpp"
#include "init/db/xtx/tx.hpp"
#include "session/session.hpp"

namespace lumo::service {

// The session of the request's `session` cookie. Errors: the missing-cookie error,
// "Not Authorized", database errors.
session::Session checkSession(diag::Diagnostic& diag, const http::Request& req, init::db::xtx::Tx& tx);

enum class ProtectionMode { SHOW, DOWNLOAD };

// Checks the `cs` parameter of a protected page's address against the other
// parameters. In SHOW mode the page number (`pageNum`) is signed in place of the
// `page` parameter; in DOWNLOAD mode `page` is an ordinary signed parameter. An address
// without signed parameters passes. Errors: query decoding errors, "wrong checksum provided".
void checkProtectedPage(std::string_view rawQuery, ProtectionMode mode, const std::string& pageNum,
                        std::string_view key);

}  // namespace lumo::service
