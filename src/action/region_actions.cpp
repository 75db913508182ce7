#include "action/region_actions.hpp"

#include <nlohmann/json.hpp>

namespace lumo::action {

std::unique_ptr<IAction> CreateRegionAction(const std::string&, const nlohmann::json&) { return nullptr; }

}  // namespace lumo::action
