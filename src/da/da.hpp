#pragma once
// Dynamic actions: the scripts the front-end binds to events of page elements. The
// server runs none of them; it selects the events the user may have, resolves their
// target selectors and fills session values into the scripts.

#include <optional>
#include <string>
#include <vector>

#include "condition/condition.hpp"
#include "core/json_writer.hpp"
#include "request/request_context.hpp"

namespace lumo::da {

using request::RequestContext;

struct DynamicAction {
    std::string Code{};  // substituted for a script
    bool Init = false;   // run once when the page loads
    std::string eventID{};
};

struct DynamicEvent {
    std::vector<std::string> Selectors{};
    std::vector<DynamicAction> Actions{};
    std::optional<std::string> Trigger{};  // bind_event_type

    std::string id{};
    std::optional<std::string> selector{};      // trigger_element
    std::optional<std::string> selectorType{};  // triggering_element_type
    condition::Condition Condition{};
    std::optional<int64_t> sourceID{};
    std::optional<int64_t> authID{};
};

// {"selectors"?:[…],"actions":[{"code","init"}…] or null,"trigger"}
void WriteJson(core::JsonWriter& w, const DynamicEvent& e);
// The page's events; an empty list is written as null.
void WriteJson(core::JsonWriter& w, const std::vector<DynamicEvent>& events);
std::string ToJson(const std::vector<DynamicEvent>& events);

// The selectors of a trigger: for the type "SELECTOR" each comma-separated part
// trimmed of white space, for any other type each part as written, prefixed with "#"
// (an element id).
std::vector<std::string> splitSelectors(const std::string& triggerElement, const std::optional<std::string>& type);

// The events of the page the user may have (authorization scheme, then condition), in
// their sequence, each with its actions in theirs. Every error ends the reading.
std::vector<DynamicEvent> GetDynamicActions(RequestContext& ctx, const std::string& pageId);

}  // namespace lumo::da
