#pragma once
// The wizard region: the steps of a process, one per top-level entry of a list, with
// the current step marked.

#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "request/request_context.hpp"

namespace lumo::region::wizard {

using request::RequestContext;

struct Entry {
    std::string text{};
    std::string href{};
    bool current = false;
};

struct Settings {
    bool clickable = false;
    std::optional<std::string> labelDisplay{};
    std::optional<std::string> orientation{};
};

class Wizard {
public:
    // A region without a wizard row, or without a list, is core::NoRowsError.
    void Render(RequestContext& ctx, const std::string& regionId);
    // {"wizard":[{"text","href","current"}…] or null,
    //  "settings":{"clickable","labelDisplay","orientation"}}
    void WriteJson(core::JsonWriter& w) const;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    Settings settings_;
};

}  // namespace lumo::region::wizard
