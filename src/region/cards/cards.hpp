#pragma once
// The cards region: a tile per top-level entry of a list.

#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "request/request_context.hpp"

namespace lumo::region::cards {

using request::RequestContext;

// Every text is omitted from the JSON when empty.
struct Item {
    std::string title{};  // the entry's name
    std::string text{};   // its description
    std::string icon{};
    std::string href{};
    std::string color{};  // its badge
};

class Cards {
public:
    // A region without a cards row, or without a list, is core::NoRowsError.
    void Render(RequestContext& ctx, const std::string& regionId);
    // {"theme","columns","items":[…] or null}
    void WriteJson(core::JsonWriter& w) const;

    const std::vector<Item>& items() const { return items_; }

private:
    std::string theme_;
    std::string columns_;
    std::vector<Item> items_;
};

}  // namespace lumo::region::cards
