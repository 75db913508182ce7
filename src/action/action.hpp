#pragma once
// Actions: the calls a shown page makes while it is open (refresh a region or an
// item's list, search a list, run AJAX processes, sort or page a table). One address
// receives them; the request names the kind and carries the kind's own arguments.

#include <memory>
#include <string>
#include <string_view>

#include "request/request_context.hpp"

namespace lumo::action {

using request::RequestContext;

// The body of an action call.
struct Request {
    std::string action;  // the kind
    std::string page;    // the page number, as the JSON number's text
    std::string data;    // the kind's arguments, JSON
};

// Decodes an action call's body. `page` may be a JSON number or a text holding one;
// anything else is an error, as is a body that is no JSON object.
Request ParseRequest(std::string_view body);

class IAction {
public:
    virtual ~IAction() = default;
    // Runs the action on the page `pageId` with the request's session and
    // transactions; returns the JSON of its result ("null" for none).
    virtual std::string Calculate(RequestContext& ctx, const std::string& pageId) = 0;
};

// The action of a request, its arguments decoded. Errors: "Unknown action type", a
// decoding error of `data`.
std::unique_ptr<IAction> CreateAction(const Request& request);

}  // namespace lumo::action
