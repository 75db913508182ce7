#pragma once
// The HTML text region: a fragment of HTML from a constant, from the first column of a
// query, or from a function body, with the page items it depends on.

#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "request/request_context.hpp"

namespace lumo::region::html_text {

using request::RequestContext;

class HtmlText {
public:
    // Reads the region's source and fills the text: "TEXT" substituted, "SQL" the first
    // column of the first row (none: ""), "FUNC_BODY_RETURNING_STRING" the function's
    // result; any other source type gives "". What a data source returns has its links
    // signed but its "&NAME." references left alone. Every error ends the rendering.
    void Render(RequestContext& ctx, const std::string& regionId);
    // {"text":"…","items":[…] or null}
    void WriteJson(core::JsonWriter& w) const;

    const std::string& text() const { return text_; }
    const std::vector<std::string>& items() const { return items_; }

private:
    std::string text_;
    // Inputs of the query or function that are items of the page, so the front-end
    // knows which changes call for a refresh.
    std::vector<std::string> items_;
};

}  // namespace lumo::region::html_text
