/*
 * Decodes the body of an action call and builds the action object its kind names; the caller then
 * runs that action's Calculate against the request's session and repository. ParseRequest yields a
 * Request whose data text CreateAction parses and decodes into the chosen action's members,
 * through field lists bound to that new object. Kinds not handled here go to CreateRegionAction.
 * Actions that carry items store them as session values before they look anything up, and every
 * result comes back as JSON text, "null" when the item is not found.
 */
#include "action/action.hpp"

#include <nlohmann/json.hpp>

#include "action/region_actions.hpp"
#include "core/error.hpp"
#include "core/json_decode.hpp"
#include "core/json_writer.hpp"
#include "item/item.hpp"
#include "process/process.hpp"
#include "utils/decimal_text.hpp"

namespace lumo::action {

namespace {

using Json = nlohmann::json;
namespace cj = core::json;

// A JSON number such as 12 is kept as its dumped text; a string such as "12" is kept as is when
// IsJsonNumber accepts it. A string like "12a" fails with the error below, and a bool, null, array
// or object fails with a type error.
cj::Field pageField(std::string& out) {
    return {"page", [&out](const Json& v, const std::string& path) {
                if (v.is_number()) {
                    out = v.dump();
                    return;
                }
                if (!v.is_string()) cj::typeError(v, path, "json.Number");
                const auto text = v.get<std::string>();
                if (!utils::IsJsonNumber(text)) {
                    // The offending value's JSON text is quoted once more as a JSON string inside
                    // the message.
                    throw core::Error("json: invalid number literal, trying to unmarshal " + Json(v.dump()).dump() +
                                      " into Number");
                }
                out = text;
            }};
}

Json decodeData(const std::string& data) {
    // An empty data text gives a null JSON value instead of a parse error; a non-empty text that
    // is not JSON throws from parse.
    if (data.empty()) return Json();
    return Json::parse(data);
}

// The action's `items` become session values, checked like every request value.
void storeItems(RequestContext& ctx, const std::map<std::string, std::string>& items) {
    ctx.session().SetRequestValues(ctx.diag(), items, ctx.repo());
}

std::string lovJson(const std::vector<item::LOV>& list) {
    core::JsonWriter w;
    w.beginArray();
    // Each entry becomes {"display": ..., "value": ...}, and an empty list gives [].
    for (const auto& e : list) w.beginObject().key("display").value(e.display).key("value").value(e.value).endObject();
    w.endArray();
    return w.take();
}

// An autocomplete search of an item's list of values.
struct SearchAction final : IAction {
    std::string itemName;
    std::string value;

    std::string Calculate(RequestContext& ctx, const std::string& pageId) override {
        // An item the user may not see (scheme or display condition) is not found.
        auto found = item::GetItemByName(ctx, pageId, itemName);
        if (!found) return "null";
        return lovJson(item::Search(*found, ctx, value));
    }
};

// An item's list of values computed again, after the items it depends on changed.
struct RefreshListAction final : IAction {
    std::string id;
    std::map<std::string, std::string> items;

    std::string Calculate(RequestContext& ctx, const std::string& pageId) override {
        // REQUEST goes into the session before the other items are stored; GetLov then refills
        // found->List, which is what gets returned.
        takeRequest(ctx, items);
        storeItems(ctx, items);
        auto found = item::GetItemByName(ctx, pageId, id);
        if (!found) return "null";
        item::GetLov(*found, ctx);
        return lovJson(found->List);
    }
};

// The page's AJAX processes for a request name; the result is what they left in RESPONSE.
struct ProcessAction final : IAction {
    std::string request;
    std::map<std::string, std::string> items;

    std::string Calculate(RequestContext& ctx, const std::string& pageId) override {
        auto& session = ctx.session();
        session.Put("REQUEST", request);
        storeItems(ctx, items);
        // The answer is this call's own: a value an earlier call left is no answer.
        session.Remove("RESPONSE");
        // The processes see the REQUEST and items set just above; only what they put in RESPONSE
        // is returned, written as one JSON value.
        process::PerformProcess(ctx, pageId, "AJAX");
        core::JsonWriter w;
        w.value(session.Get("RESPONSE"));
        return w.take();
    }
};

template <class Action>
std::unique_ptr<IAction> decoded(const Json& data, std::vector<cj::Field> (*fields)(Action&), const char* type) {
    auto action = std::make_unique<Action>();
    cj::decodeObject(data, "", fields(*action), type);
    return action;
}

}  // namespace

void takeRequest(RequestContext& ctx, const std::map<std::string, std::string>& items) {
    // Only the REQUEST key is taken here; the other items are left for storeItems.
    if (auto it = items.find("REQUEST"); it != items.end()) ctx.session().Put("REQUEST", it->second);
}

Request ParseRequest(std::string_view body) {
    // A body that is not JSON throws from parse.
    Json v = Json::parse(body.begin(), body.end());
    Request r;
    cj::decodeObject(v, "", {cj::stringField("action", r.action), pageField(r.page), cj::rawField("data", r.data)},
                     "action.Request");
    return r;
}

std::unique_ptr<IAction> CreateAction(const Request& request) {
    const Json data = decodeData(request.data);
    const std::string& kind = request.action;
    if (kind == "SEARCH") {
        return decoded<SearchAction>(
            data,
            +[](SearchAction& a) {
                return std::vector<cj::Field>{cj::stringField("itemName", a.itemName), cj::stringField("value", a.value)};
            },
            "action.SearchAction");
    }
    if (kind == "REFRESH_LIST") {
        return decoded<RefreshListAction>(
            data,
            +[](RefreshListAction& a) {
                return std::vector<cj::Field>{cj::stringField("id", a.id), cj::stringMapField("items", a.items)};
            },
            "action.RefreshListAction");
    }
    if (kind == "PROCESS") {
        return decoded<ProcessAction>(
            data,
            +[](ProcessAction& a) {
                return std::vector<cj::Field>{cj::stringField("request", a.request),
                                              cj::stringMapField("items", a.items)};
            },
            "action.ProcessAction");
    }
    // Region kinds are tried only after the three item kinds; nullptr means none of them matched.
    if (auto region = CreateRegionAction(kind, data)) return region;
    // Kinds of the interactive regions this server does not have yet.
    for (const char* later : {"GRID", "KANBAN", "REPORT_ACTION", "CALENDAR"}) {
        // These four kinds get their own message, while any other name falls through to "Unknown
        // action type".
        if (kind == later) throw core::Error("Action " + kind + " is not supported by this server yet");
    }
    throw core::Error("Unknown action type");
}

}  // namespace lumo::action
