/*
 * Decides whether the current request holds an authorization scheme's right, caching answers by
 * the scheme's caching mode. IsAuthorized loads the scheme and refuses one of unknown type.
 * Otherwise it derives a cache slot, tries the cache, and on a miss evaluates the scheme and
 * records the result. Session and per-component results go to the session's stored results;
 * per-page results go to the request's authorization cache.
 */
#include "authriz/is_authorized.hpp"

#include "authriz/scheme.hpp"
#include "authriz/session_cache.hpp"

namespace lumo::authriz {

namespace {

// The component part of the cache key for a session-wide or page-wide result, and for
// a caller that names no component.
constexpr std::string_view kGlobalType = "g";
constexpr std::string_view kGlobalId = "0";

// Only used in debug traces; a mode with no caching prints as "not cached".
std::string describe(Caching mode) {
    switch (mode) {
        case Caching::oncePerSession: return "ONCE_PER_SESSION";
        case Caching::oncePerComp: return "ONCE_PER_COMP";
        case Caching::oncePerPage: return "ONCE_PER_PAGE";
        case Caching::none: break;
    }
    return "not cached";
}

// Where a result of `mode` lives for this request.
struct CacheSlot {
    std::string_view cmpType = kGlobalType;
    std::string_view cmpId = kGlobalId;
    std::string key;
};

// The component counts only for oncePerComp: scheme 7 with component type "region" and id "42"
// keys on 7, "region", "42", while a missing component or any other mode uses "g" and "0". The
// slot's views point into the component, so the slot must not outlive it.
CacheSlot slotFor(const Scheme& scheme, Caching mode, const std::optional<Component>& component) {
    CacheSlot slot;
    if (mode == Caching::oncePerComp && component) {
        slot.cmpType = component->type;
        slot.cmpId = component->id;
    }
    slot.key = cacheKey(scheme.id, slot.cmpType, slot.cmpId);
    return slot;
}

// The session and component modes load the session's stored results from the repository on each
// call; the page mode misses when the request has no cache.
std::optional<bool> lookUp(RequestContext& ctx, Caching mode, const std::string& key) {
    switch (mode) {
        case Caching::oncePerSession:
        case Caching::oncePerComp: {
            const CachedResults stored = load(ctx.session().ID, ctx.repo());
            auto it = stored.find(key);
            if (it == stored.end()) return std::nullopt;
            return it->second;
        }
        case Caching::oncePerPage:
            if (ctx.authorizationCache() == nullptr) return std::nullopt;
            return ctx.authorizationCache()->find(key);
        case Caching::none: break;
    }
    return std::nullopt;
}

// Stores the result where lookUp will look for it; the session store takes the slot's component
// parts rather than its key.
void record(RequestContext& ctx, const Scheme& scheme, Caching mode, const CacheSlot& slot, bool result) {
    switch (mode) {
        case Caching::oncePerSession:
        case Caching::oncePerComp: store(ctx.session().ID, scheme.id, result, slot.cmpType, slot.cmpId, ctx.repo()); break;
        case Caching::oncePerPage:
            if (ctx.authorizationCache() != nullptr) ctx.authorizationCache()->store(slot.key, result);
            break;
        case Caching::none: break;
    }
}

void traceUnknownType(diag::Diagnostic& diag, const Scheme& scheme) {
    const std::string prefix = "Authorization scheme " + std::to_string(scheme.id) + " refused: ";
    if (!scheme.schemaType || scheme.schemaType->empty()) {
        diag.Error(prefix + "it has no type");
    } else {
        diag.Error(prefix + "unknown type \"" + *scheme.schemaType + "\"");
    }
}

void traceResult(diag::Diagnostic& diag, const Scheme& scheme, Caching mode, const CacheSlot& slot, bool result,
                 bool cached) {
    // Returns before building the message when debugging is off.
    if (!diag.debugEnabled()) return;
    diag.Debug("Authorization scheme " + std::to_string(scheme.id) + " (" + describe(mode) + ", key " + slot.key +
               "): " + (result ? "true" : "false") + (cached ? " from cache" : ""));
}

}  // namespace

// A missing or unrecognised mode means no caching, so the scheme is evaluated on every call.
Caching cachingMode(const std::optional<std::string>& text) {
    if (!text) return Caching::none;
    if (*text == "ONCE_PER_SESSION") return Caching::oncePerSession;
    if (*text == "ONCE_PER_COMP") return Caching::oncePerComp;
    if (*text == "ONCE_PER_PAGE") return Caching::oncePerPage;
    return Caching::none;
}

Authorization IsAuthorized(RequestContext& ctx, std::optional<int64_t> schemeId,
                           const std::optional<Component>& component) {
    // A caller with no scheme is always authorized.
    if (!schemeId) return {.authorized = true};

    const Scheme scheme = getAuthz(*schemeId, ctx.repo());
    // A right that cannot be evaluated is not granted (a condition of an unknown type
    // would be true). Checked before the caches so that no earlier answer outlives a
    // broken scheme.
    if (!hasKnownType(scheme)) {
        traceUnknownType(ctx.diag(), scheme);
        return {.authorized = false, .errorMessage = scheme.errMsg};
    }

    const Caching mode = cachingMode(scheme.caching);
    const CacheSlot slot = slotFor(scheme, mode, component);
    // A cached answer is returned without evaluating the scheme, together with the scheme's
    // current error message.
    if (const std::optional<bool> cached = lookUp(ctx, mode, slot.key)) {
        traceResult(ctx.diag(), scheme, mode, slot, *cached, true);
        return {.authorized = *cached, .errorMessage = scheme.errMsg};
    }

    const bool result = check(scheme, ctx);
    record(ctx, scheme, mode, slot, result);
    traceResult(ctx.diag(), scheme, mode, slot, result, false);
    return {.authorized = result, .errorMessage = scheme.errMsg};
}

}  // namespace lumo::authriz
