#pragma once
// The outgoing HTTP exchange of a REST process, and the limits REST calls run with.

#include "webclient/http_client.hpp"

namespace lumo::process {

using RestLimits = webclient::Limits;
using HttpCall = webclient::Call;
using HttpAnswer = webclient::Answer;
using webclient::CallStop;
using webclient::canonicalHeaderKey;
using webclient::send;

// The limits REST processes use, set once at start-up from config.json.
void setRestLimits(RestLimits limits);
RestLimits restLimits();

}  // namespace lumo::process
