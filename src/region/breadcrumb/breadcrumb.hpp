#pragma once
// The breadcrumbs region: the path from the top of a list down to the current page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "condition/condition.hpp"
#include "request/request_context.hpp"

namespace lumo::region::breadcrumb {

using request::RequestContext;

struct Crumb {
    std::optional<std::string> text{};  // "RAW"
    std::optional<std::string> href{};  // "HREF"
    bool current = false;
    std::optional<int64_t> sourceID{};
    condition::Condition Condition{};
};

// What of its region row the component needs.
struct Region {
    std::string id{};
    std::optional<int64_t> idList{};
    std::optional<std::string> staticId{};
};

class Breadcrumb {
public:
    // {"breadcrumbs":[{"text","href","current"}…] or null}. The entries are the list's
    // path for the page in the session value PAGE, without those whose condition is
    // false. Errors end the rendering.
    std::string Render(RequestContext& ctx, const Region& region);

    const std::vector<Crumb>& crumbs() const { return crumbs_; }

private:
    std::vector<Crumb> crumbs_;
};

}  // namespace lumo::region::breadcrumb
