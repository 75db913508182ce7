#pragma once
// The application settings as the steps of one request see them.

#include "app/settings.hpp"
#include "request/request_context.hpp"

namespace lumo::page {

// The application settings, read once per request: the request's first steps and the
// page composition both need them.
const app::Settings& AppSettings(request::RequestContext& ctx);

}  // namespace lumo::page
