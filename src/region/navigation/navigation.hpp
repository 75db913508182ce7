#pragma once
// The navigation region: the entries of a list, for the region's place.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "list/list.hpp"
#include "request/request_context.hpp"

namespace lumo::region::navigation {

using request::RequestContext;

// What of its region row the component needs.
struct Region {
    std::string id{};
    std::optional<int64_t> idList{};
    std::optional<std::string> staticId{};
};

class List {
public:
    // {"items":[…] or null}: the entries of the region's list for the place
    // "#" + static id. A region without a list has no entries.
    std::string Render(RequestContext& ctx, const Region& region);

    const std::vector<list::ListItem>& items() const { return items_; }

private:
    std::vector<list::ListItem> items_;
};

}  // namespace lumo::region::navigation
