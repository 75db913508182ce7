/*
 * Caches the application settings per request under one context key.
 */
#include "page/settings.hpp"

namespace lumo::page {

const app::Settings& AppSettings(request::RequestContext& ctx) {
    return ctx.cached<app::Settings>("app.t_settings", [&] { return app::GetAppSettings(ctx.repo()); });
}

}  // namespace lumo::page
