#pragma once
// The actions on one region of the page, found by its static id: refresh, table
// sorting and paging, deleting a report condition.

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "action/action.hpp"

namespace lumo::action {

// The action of a region kind ("REFRESH", "TABLE_ACTION", "DELETE_TA") with `data`
// decoded; nullptr for any other kind.
std::unique_ptr<IAction> CreateRegionAction(const std::string& kind, const nlohmann::json& data);

// A REQUEST among an action's items becomes the session value REQUEST at once.
void takeRequest(RequestContext& ctx, const std::map<std::string, std::string>& items);

}  // namespace lumo::action
