#pragma once
// Lists: named, possibly nested sets of link entries behind the navigation bar and
// menu, navigation regions, dropdown buttons, cards and wizards.
//
// A list is either static (its entries are rows of the repository, read for the page
// being shown and the place the list appears in) or dynamic (an application statement
// on a data source). Either way the entries pass the same filter and become a tree.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "condition/condition.hpp"
#include "core/json_writer.hpp"
#include "request/request_context.hpp"
#include "xsql/value/value.hpp"

namespace lumo::list {

using request::RequestContext;

// One entry as the browser gets it.
struct ListItem {
    std::optional<int64_t> id{};  // not written
    std::string Name{};           // "RAW"
    std::string Tooltip{};        // "HTML_ATTR"
    std::string Icon{};           // "HTML_ATTR"
    std::string Target{};         // "HREF": page links get their checksum
    std::string Attr1{};          // description, "HTML_ATTR"
    bool Separated = false;
    std::string Attr2{};          // badge, "HTML_ATTR"
    bool Current = false;
    std::vector<ListItem> Childs{};
};

// {"name","tooltip","icon","href","description"?,"separated","badge"?,"current","children"?}
void WriteJson(core::JsonWriter& w, const ListItem& item);
// A list of entries; an empty one is written as null.
void WriteJson(core::JsonWriter& w, const std::vector<ListItem>& items);
std::string ToJson(const std::vector<ListItem>& items);

// One entry as read, before filtering and substitution. The field names are also the
// column names a dynamic list's statement is matched by (any letter case).
struct listRow {
    std::optional<int64_t> ID{};        // id
    std::optional<int64_t> ParentID{};  // id_parent
    std::optional<std::string> Name{}, Tooltip{}, Target{}, Icon{};
    std::optional<std::string> Attr1{};  // attribute_01
    std::optional<std::string> Attr2{};  // attribute_02
    std::optional<bool> Separated{};
    xsql::Value Current{};  // boolean true or the text "YES" mark the current entry
    std::optional<int64_t> sourceID{};
    std::optional<int64_t> authID{};
    condition::Condition Condition{};
};

// True for a boolean true and for the exact text "YES".
bool isCurrent(const xsql::Value& v);

// The entries of list `listId` for the place `contextName` ("#APP_NAV_BAR",
// "#APP_NAV_MENU", "#" + a button id, "#" + a region's static id, or a wizard's static
// id), as a tree. A missing list is core::NoRowsError; a type other than STATIC and
// SQL_QUERY fails with "List type not defined".
std::vector<ListItem> GetList(RequestContext& ctx, int64_t listId, const std::string& contextName);

// Static entries from the repository for the page in the session value PAGE.
std::vector<ListItem> BuildStaticList(RequestContext& ctx, int64_t listId, const std::string& contextName);

// Entries from the list's statement on its data source. Dynamic entries have no
// separator, condition or authorization scheme. A list without a statement fails with
// "Source for dynamic list is required".
std::vector<ListItem> BuildDynamicList(RequestContext& ctx, int64_t listId);

// Filters the entries (a child of an excluded entry is excluded too; then the
// authorization scheme, then the condition), substitutes them and builds the tree.
// Entries come parents first: an entry whose parent has not been placed yet is
// dropped. Authorization, data-source and condition errors end the list.
std::vector<ListItem> prepareList(RequestContext& ctx, const std::vector<listRow>& rows);

}  // namespace lumo::list
