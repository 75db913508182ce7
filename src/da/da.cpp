/*
 * Loads a page's dynamic events and their actions from the repository and renders them as JSON.
 * GetDynamicActions reads each event row, drops events the user may not see or whose condition
 * fails, splits the rest into selectors, and then attaches each action row to its kept event by
 * id. The writers emit null instead of an empty array for no events or no actions, and omit the
 * selectors key when there are none.
 */
#include "da/da.hpp"

#include <map>

#include "authriz/is_authorized.hpp"
#include "rowread/rowread.hpp"
#include "subs/substitute.hpp"

namespace lumo::da {

namespace {

constexpr const char* kSelectEvents =
    "select trigger_element, bind_event_type, id::text, triggering_element_type, condition_type, condition_first, "
    "condition_first_input, condition_second, condition_second_input, id_source, id_auth, named_binds "
    "from da.v_events where id_page = $1 order by event_sequence";
constexpr const char* kSelectActions =
    "select id_event::text, code, init_on_load from da.t_actions where id_page = $1 order by sequence";

std::string trimmed(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// With type SELECTOR each comma-separated part is trimmed and kept; for any other type, or none,
// each part is prefixed with '#' untrimmed, so "a, b" gives #a and "# b". Empty input still yields
// one entry.
std::vector<std::string> splitSelectors(const std::string& triggerElement, const std::optional<std::string>& type) {
    const bool selectors = type == "SELECTOR";
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t comma = triggerElement.find(',', start);
        const std::string_view part =
            std::string_view(triggerElement).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        out.push_back(selectors ? trimmed(part) : "#" + std::string(part));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

void WriteJson(core::JsonWriter& w, const DynamicEvent& e) {
    w.beginObject();
    if (!e.Selectors.empty()) {
        w.key("selectors").beginArray();
        for (const auto& s : e.Selectors) w.value(s);
        w.endArray();
    }
    w.key("actions");
    if (e.Actions.empty()) {
        w.null();
    } else {
        w.beginArray();
        for (const auto& a : e.Actions) w.beginObject().key("code").value(a.Code).key("init").value(a.Init).endObject();
        w.endArray();
    }
    w.key("trigger");
    if (e.Trigger) w.value(*e.Trigger);
    else w.null();
    w.endObject();
}

void WriteJson(core::JsonWriter& w, const std::vector<DynamicEvent>& events) {
    if (events.empty()) {
        w.null();
        return;
    }
    w.beginArray();
    for (const auto& e : events) WriteJson(w, e);
    w.endArray();
}

std::string ToJson(const std::vector<DynamicEvent>& events) {
    core::JsonWriter w;
    WriteJson(w, events);
    return w.take();
}

std::vector<DynamicEvent> GetDynamicActions(RequestContext& ctx, const std::string& pageId) {
    auto r = ctx.repo().exec(kSelectEvents, {pageId});
    std::vector<DynamicEvent> kept;
    for (int i = 0; i < r.rows(); ++i) {
        DynamicEvent e;
        e.selector = rowread::text(r, i, 0);
        e.Trigger = rowread::text(r, i, 1);
        e.id = rowread::textOrEmpty(r, i, 2);
        e.selectorType = rowread::text(r, i, 3);
        // The condition is read from column 4 onward together with the named_binds flag in column
        // 11.
        e.Condition = rowread::conditionAt(r, i, 4, rowread::boolean(r, i, 11));
        e.sourceID = rowread::int64(r, i, 9);
        e.authID = rowread::int64(r, i, 10);

        // Authorization is checked first, so an event the user may not see is dropped before its
        // condition or transaction is touched.
        if (!authriz::IsAuthorized(ctx, e.authID, authriz::Component{"DA", e.id}).authorized) continue;
        std::shared_ptr<init::ds::Tx> tx;
        // A transaction is fetched only when the event names a data source; otherwise the
        // condition receives a null pointer.
        if (e.sourceID) tx = ctx.GetTx(*e.sourceID);
        if (!e.Condition.Check(ctx.session().RawValues(), tx.get())) continue;
        if (e.selector) e.Selectors = splitSelectors(*e.selector, e.selectorType);
        kept.push_back(std::move(e));
    }

    // byId holds pointers into kept, which is not resized after this point, so they stay valid;
    // for duplicate ids emplace keeps the first event.
    std::map<std::string, DynamicEvent*, std::less<>> byId;
    for (auto& e : kept) byId.emplace(e.id, &e);
    auto a = ctx.repo().exec(kSelectActions, {pageId});
    for (int i = 0; i < a.rows(); ++i) {
        auto found = byId.find(a.text(i, 0));
        if (found == byId.end()) continue;  // its event was dropped
        DynamicAction action;
        action.eventID = found->first;
        // A null code becomes empty text and then goes through substitution in JS mode before it
        // is stored.
        action.Code = subs::Substitute(ctx, rowread::textOrEmpty(a, i, 1), subs::Mode::JS);
        // A null init_on_load counts as false.
        action.Init = rowread::boolean(a, i, 2).value_or(false);
        found->second->Actions.push_back(std::move(action));
    }
    // Events keep event_sequence order and each event's actions keep the query's sequence order.
    return kept;
}

}  // namespace lumo::da
