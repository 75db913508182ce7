#pragma once
// The outgoing HTTP exchange of a REST process.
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

namespace lumo::process {

struct RestLimits {
    // The whole exchange: connecting, sending, waiting and reading.
    std::chrono::milliseconds timeout = std::chrono::seconds(300);
    // The largest answer body kept; a longer one fails the call.
    size_t maxResponseBytes = size_t(64) << 20;
};

// The limits REST processes use, set once at start-up from config.json.
void setRestLimits(RestLimits limits);
RestLimits restLimits();

struct HttpCall {
    std::string method{};  // empty: GET
    std::string url{};     // absolute http or https URL
    std::optional<std::string> body{};
    std::vector<std::pair<std::string, std::string>> headers{};  // in order; a name may repeat
    bool readBody = true;  // false: the answer's body is discarded
};

struct HttpAnswer {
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
// http and https are spoken. The body is read only while the status is 200, since
// nothing else is used. Throws core::Error for a malformed call, a transport failure,
// the time limit, the size limit and cancellation.
HttpAnswer send(const HttpCall& call, const RestLimits& limits, const CallStop& stop = {});

// A header name in canonical form ("content-type" → "Content-Type"); a name holding a
// character that cannot appear in a header name is returned unchanged.
std::string canonicalHeaderKey(std::string_view key);

}  // namespace lumo::process
