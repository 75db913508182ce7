#pragma once
// Buttons of regions, of forms and of the items of a form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "condition/condition.hpp"
#include "core/json_writer.hpp"
#include "list/list.hpp"
#include "request/request_context.hpp"

namespace lumo::button {

using request::RequestContext;

// The link attributes the front-end puts on the button's anchor.
struct LinkAttributes {
    std::optional<std::string> Class{};   // link_class
    std::optional<std::string> Title{};   // link_title
    std::optional<std::string> Target{};  // link_target
};

struct Button {
    std::string ButtonID{};                 // id as text
    std::optional<std::string> Alias{};     // text, "HTML"
    std::optional<std::string> Href{};      // redirect_url, "HREF"
    std::optional<std::string> Request{};   // static_id: the request name of a submit
    std::optional<std::string> Position{};
    std::optional<std::string> Class{};     // "HREF"
    // A dropdown button's entries; nullopt (written as null) for every other button.
    std::optional<std::vector<list::ListItem>> List{};
    std::optional<int32_t> Column{};        // col_span, or the width a form computed
    std::string Type = "BUTTON";
    LinkAttributes LinkAtr{};
    std::optional<bool> SkipVals{};
    std::optional<bool> SetLoading{};

    std::optional<std::string> ItemID{};    // the form item the button belongs to
    std::optional<int64_t> listID{};
    std::optional<std::string> action{};    // button_action: SUBMIT, DYNAMIC, DROPDOWN
    std::optional<bool> newRow{};
    std::optional<int32_t> sequence{};
    std::optional<int64_t> sourceID{};
    std::optional<int64_t> authID{};
    condition::Condition Condition{};

    // The form layout's view of a button.
    int32_t GetSequence() const { return sequence.value_or(0); }
    bool IsNewRow() const { return newRow.value_or(false); }
    int32_t GetColumn() const { return Column.value_or(0); }
    void SetColumn(int32_t width) { Column = width; }
    bool IsAuto() const { return GetColumn() == 0; }
    std::string GetName() const { return Alias.value_or(""); }
};

// {"buttonID","text","href","request","position","class","list","col","type",
//  "attributes":{"class","title","target"},"skipValidations","setLoading"}
void WriteJson(core::JsonWriter& w, const Button& b);
// A list of buttons; written as null when empty.
void WriteJson(core::JsonWriter& w, const std::vector<Button>& buttons);
std::string ToJson(const Button& b);

// The buttons of the region at `location` ("REGION", "FORM" or "ITEM") in sequence
// order that the user may see and whose condition holds, substituted; a dropdown
// button with a list carries its entries. Errors end the reading.
std::vector<Button> GetButtons(RequestContext& ctx, std::string_view location, const std::string& regionId);

}  // namespace lumo::button
