/*
 * Turns the three answer types into JSON text with core::JsonWriter, writing keys in a fixed order
 * and leaving out every absent optional part. Parts that arrive already encoded are first checked
 * with nlohmann::json::accept and then inserted raw, so a malformed part throws core::Error
 * instead of reaching the browser. writeError is shared by the single-entry encoding and by the
 * `errors` array of a ServiceResponse.
 */
#include "service/envelope.hpp"

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_writer.hpp"

namespace lumo::service {

namespace {

// Already-encoded parts are inserted unchanged, so each is checked first: a broken
// part must fail the answer rather than reach the browser as a 200 it cannot read.
std::string_view checkedRaw(const char* part, const std::string& json) {
    if (!nlohmann::json::accept(json)) throw core::Error(std::string("invalid JSON in the answer's ") + part);
    return json;
}

void writeError(core::JsonWriter& w, const ServiceError& e) {
    w.beginObject();
    auto field = [&](const char* key, const std::string& v) {
        // Empty texts are skipped, so an entry with only a title encodes as {"title":"..."} and an
        // all-empty entry as {}.
        if (!v.empty()) w.key(key).value(v);
    };
    field("id", e.id);
    field("title", e.title);
    field("detail", e.detail);
    field("source", e.source);
    field("code", e.code);
    w.endObject();
}

}  // namespace

std::string encode(const ServiceError& e) {
    core::JsonWriter w;
    writeError(w, e);
    return w.take();
}

std::string encode(const ServiceResponse& r) {
    core::JsonWriter w;
    w.beginObject();
    w.key("code").value(r.code);
    if (r.data) w.key("data").raw(checkedRaw("data", *r.data));
    if (r.errors) {
        w.key("errors").beginArray();
        for (const auto& e : *r.errors) writeError(w, e);
        w.endArray();
    } else if (r.rawErrors) {
        w.key("errors").raw(checkedRaw("errors", *r.rawErrors));
    }
    if (r.redirect) w.key("redirect").raw(checkedRaw("redirect", *r.redirect));
    w.endObject();
    return w.take();
}

std::string encode(const ProcessPageResponse& r) {
    core::JsonWriter w;
    w.beginObject();
    w.key("message").value(r.message);
    if (r.redirect) w.key("redirect").raw(checkedRaw("redirect", *r.redirect));
    // `items` is left out when empty, while `acceptModal` is always written, false by default.
    if (!r.items.empty()) {
        w.key("items").beginObject();
        for (const auto& [k, v] : r.items) w.key(k).value(v);
        w.endObject();
    }
    w.key("acceptModal").value(r.acceptModal);
    w.endObject();
    return w.take();
}

}  // namespace lumo::service
