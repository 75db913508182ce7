#pragma once
// Page items: the named input fields of a page. Their values live in the session
// values under the item name, so every statement, condition and substitution of the
// application can refer to them.
//
// This library reads item definitions, filters them by authorization scheme and
// display condition, fills in default values, computes lists of values (LOV) and the
// read-only state, searches a LOV for autocompletion, and stores uploaded files.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "button/button.hpp"
#include "condition/condition.hpp"
#include "core/json_writer.hpp"
#include "request/request_context.hpp"

namespace lumo::item {

using request::RequestContext;

// One entry of a list of values: the first and the second column of the LOV statement.
struct LOV {
    std::string display;
    std::string value;
};

struct Item {
    std::string ID{};  // id as text; not written
    std::optional<std::string> Name{};
    std::optional<std::string> Type{};
    std::optional<std::string> Label{};        // "HTML"
    std::optional<std::string> Placeholder{};  // "HTML_ATTR"
    std::optional<bool> Required{};
    std::optional<int32_t> Column{};           // col_span, or the width a form computed
    std::optional<std::string> Mask{};
    std::vector<LOV> List{};
    std::vector<button::Button> Buttons{};
    std::optional<std::string> JSSettings{};   // stored JSON, written unchanged
    std::optional<int32_t> MaxLength{};
    bool ReadOnly = false;
    std::optional<std::string> Tooltip{};      // "HTML_ATTR"
    std::optional<std::string> PreText{};
    std::optional<std::string> PostText{};
    std::optional<std::string> CssClass{};
    std::optional<std::string> Trim{};

    std::optional<std::string> Lov{};          // the LOV statement
    std::vector<std::string> lovInput{};
    std::string UID{};                         // id as UUID text
    condition::Condition dispCond{};
    condition::Condition readCond{};
    std::optional<bool> namedBinds{};
    std::optional<std::string> defaultType{};
    std::optional<std::string> defaultVal{};
    std::vector<std::string> defaultInput{};
    std::optional<bool> newRow{};
    std::optional<int32_t> sequence{};
    std::optional<int64_t> sourceID{};
    std::optional<int64_t> authID{};
    // The value travels with a checksum and is verified when the page is submitted.
    std::optional<bool> Protected{};

    // The form layout's view of an item.
    int32_t GetSequence() const { return sequence.value_or(0); }
    bool IsNewRow() const { return newRow.value_or(false); }
    int32_t GetColumn() const { return Column.value_or(0); }
    void SetColumn(int32_t width) { Column = width; }
    bool IsAuto() const { return GetColumn() == 0; }
    std::string GetName() const { return Name.value_or(""); }
};

// {"name","type","label","placeholder","required","col","mask","list"?,"buttons"?,
//  "jsSettings"?,"maxlength","readonly"?,"tooltip","preText","postText","cssClass","trim"}
void WriteJson(core::JsonWriter& w, const Item& item);
std::string ToJson(const Item& item);

// Options of a SELECT item, from its js_settings.
struct SelectOptions {
    bool showNullValue = false;
    std::string nullValue{};
    std::string displayNullValue{};
    bool showClearButton = false;
    bool operator==(const SelectOptions&) const = default;
};

// One condition of the item query: "<column> <operator> $n", or "<column> <operator>"
// without a value. Columns and operators are ours, never a request's.
struct Filter {
    std::string column;
    std::string op;
    std::optional<std::string> value{};
};

// The items matching every filter, in seq order, as stored (nothing filtered or
// substituted).
std::vector<Item> getItems(RequestContext& ctx, const std::vector<Filter>& filters);

// Keeps the items the user may see (authorization scheme, then display condition)
// and substitutes their label, tooltip and placeholder. Errors end the filtering.
std::vector<Item> filterItems(RequestContext& ctx, std::vector<Item> items);

std::vector<Item> GetRegionItems(RequestContext& ctx, const std::string& regionId);
// Page-level items (no region).
std::vector<Item> GetPageHiddenItems(RequestContext& ctx, const std::string& pageId);
std::vector<Item> GetPageItems(RequestContext& ctx, const std::string& pageId);
std::optional<Item> GetItemByName(RequestContext& ctx, const std::string& pageId, const std::string& name);
// Every item of the page by name, neither filtered nor substituted.
std::map<std::string, Item, std::less<>> GetPageItemsSet(RequestContext& ctx, const std::string& pageId);
// The items of the page whose values may reach the browser: every item except those
// whose authorization scheme refuses the user. Items hidden only by their display
// condition stay, because the page's dynamic behaviour may need their values.
std::map<std::string, Item, std::less<>> GetPageValueItems(RequestContext& ctx, const std::string& pageId);

// Sets ReadOnly from the read-only condition, when the item has one.
void CheckReadOnly(Item& item, RequestContext& ctx);
// Fills the item's session value from its default (STATIC, ITEM or SQL) when the value
// is empty. A set value is never replaced.
void SetDefaultValue(Item& item, RequestContext& ctx);
// Fills List from the LOV statement; an AUTOCOMPLETE item gets only the entry of its
// current value, and none when it has no value.
void GetLov(Item& item, RequestContext& ctx);
// Entries of the LOV whose display column contains `text` (any letter case), at most
// kSearchLimit of them. An item without a LOV has no entries.
inline constexpr int64_t kSearchLimit = 100;
std::vector<LOV> Search(const Item& item, RequestContext& ctx, const std::string& text);
// The options of a SELECT item with js_settings; nullopt for any other item. A part of
// the settings that cannot be read is left at its default.
std::optional<SelectOptions> ParseSelectOpt(const Item& item);

// The condition that restricts the LOV's display column `column` to rows containing
// the text bound at `placeholder`, in any letter case, for `dialect`.
std::string searchCondition(std::string_view dialect, std::string_view column, std::string_view placeholder);
// `name` as a quoted identifier of `dialect`, quotes inside it doubled.
std::string quoteIdentifier(std::string_view dialect, std::string_view name);

}  // namespace lumo::item
