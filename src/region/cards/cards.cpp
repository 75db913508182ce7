/*
 * Reads a cards region's settings and list, turns each list entry into a tile, and writes the
 * tiles as JSON. Render must run before WriteJson. It clears the items and replaces the theme and
 * columns on each call. A list entry maps to a card as name → title, Attr1 → text, Icon → icon,
 * Target → href and Attr2 → color.
 */
#include "region/cards/cards.hpp"

#include "core/error.hpp"
#include "list/list.hpp"
#include "rowread/rowread.hpp"

namespace lumo::region::cards {

namespace {

constexpr const char* kSelectCards =
    "select r.id_list, c.theme, c.columns, r.static_id "
    "from region.t_regions r join cmp.t_cards c on c.id = r.id where r.id = $1";

void optional(core::JsonWriter& w, const char* key, const std::string& v) {
    if (!v.empty()) w.key(key).value(v);
}

}  // namespace

void Cards::Render(RequestContext& ctx, const std::string& regionId) {
    items_.clear();
    auto r = ctx.repo().exec(kSelectCards, {regionId});
    // No matching region joined with a cards row.
    if (r.rows() == 0) throw core::NoRowsError();
    const auto listId = rowread::int64(r, 0, 0);
    theme_ = rowread::textOrEmpty(r, 0, 1);
    columns_ = rowread::textOrEmpty(r, 0, 2);
    // Theme and columns are already replaced when this throws, while the items stay empty.
    if (!listId) throw core::NoRowsError();
    // The list is read for the place "#" plus the static id ("#" when the region has none).
    for (const list::ListItem& e : list::GetList(ctx, *listId, "#" + rowread::textOrEmpty(r, 0, 3))) {
        // Aggregate initialisation follows Item's field order, so reordering Item's fields
        // silently remaps these values.
        items_.push_back({e.Name, e.Attr1, e.Icon, e.Target, e.Attr2});
    }
}

void Cards::WriteJson(core::JsonWriter& w) const {
    w.beginObject().key("theme").value(theme_).key("columns").value(columns_).key("items");
    // No entries gives "items":null, not an empty array.
    if (items_.empty()) {
        w.null();
    } else {
        w.beginArray();
        for (const Item& i : items_) {
            w.beginObject();
            optional(w, "title", i.title);
            optional(w, "text", i.text);
            optional(w, "icon", i.icon);
            optional(w, "href", i.href);
            optional(w, "color", i.color);
            w.endObject();
        }
        w.endArray();
    }
    w.endObject();
}

}  // namespace lumo::region::cards
