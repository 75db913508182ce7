#pragma once
// Outgoing HTTP exchanges: REST processes and the report server.
//
// A call is bounded in time and in the size of the answer it keeps, and is abandoned
// as soon as the request it serves is cancelled (client gone, server stopping,
// request deadline): a hanging service must not hold the request's transactions and
// row locks.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cancel.hpp"

namespace lumo::webclient {

struct Limits {
    // The whole exchange: connecting, sending, waiting and reading.
    std::chrono::milliseconds timeout = std::chrono::seconds(300);
    // The largest answer body kept; a longer one fails the call.
    size_t maxResponseBytes = size_t(64) << 20;
};

struct Call {
    std::string method{};  // empty: GET
    std::string url{};     // absolute http or https URL
    std::optional<std::string> body{};
    std::vector<std::pair<std::string, std::string>> headers{};  // in order; a name may repeat
    bool readBody = true;  // false: the answer's body is discarded
    // Whether the body of an answer other than 200 is read too (it is dropped unread
    // by default, since callers use only its status).
    bool bodyOfAnyStatus = false;
    // Names the call in its errors ("REST call failed: ...").
    std::string label = "REST call";
};

struct Answer {
    long status = 0;
    std::string statusText;  // "404 Not Found": the code and the server's reason phrase
    std::string body;
};

// What stops a call early besides its time limit.
struct CallStop {
    std::shared_ptr<core::CancelToken> token;                        // may be null
    std::optional<std::chrono::steady_clock::time_point> deadline;  // the request's own
};

// Performs the exchange and returns the last answer (redirects are followed). Only
// http and https are spoken. The body is read only while the status is 200 unless
// the call asks for every body. Throws core::Error for a malformed call, a transport failure,
// the time limit, the size limit and cancellation.
Answer send(const Call& call, const Limits& limits, const CallStop& stop = {});

// A header name in canonical form ("content-type" → "Content-Type"); a name holding a
// character that cannot appear in a header name is returned unchanged.
std::string canonicalHeaderKey(std::string_view key);

}  // namespace lumo::webclient
