/*
 * Reads page item definitions from item.t_page_items and shapes them for a page. getItems builds a
 * filtered query, readItem turns each row into an Item, and filterItems or the map builders decide
 * which items the user gets. Display conditions, read-only checks and SQL defaults run in the
 * request's transaction on the item's data source, taken through ctx.GetTx, which opens it and
 * runs its init procedure on first use. Conditions read the raw session values, SetDefaultValue
 * writes them, and WriteJson turns an item into the object sent to the browser.
 */
#include "item/item.hpp"

#include "authriz/is_authorized.hpp"
#include "core/error.hpp"
#include "rowread/rowread.hpp"
#include "subs/substitute.hpp"
#include "utils/to_string.hpp"
#include "xsql/prepare.hpp"

namespace lumo::item {

namespace {

// readItem reads columns by position, so the order here and its indexes must change together. id
// is selected twice: as text at position 0, and again at 11 for UID.
constexpr const char* kSelectItems =
    "select id::text, name, type, label, placeholder, required, col_span, start_new_row, mask, lov, lov_input, id, "
    "default_value_type, default_value, default_input, js_settings, max_length, condition_type, condition_first, "
    "condition_first_input, condition_second, condition_second_input, read_only_type, read_only_first, "
    "read_only_first_input, read_only_second, read_only_second_input, seq, id_source, tooltip, trim_spaces, id_auth, "
    "pre_text, post_text, css_classes, protected, named_binds from item.t_page_items";

// A missing value is written as JSON null, so the key is still present.
void optText(core::JsonWriter& w, const std::optional<std::string>& v) {
    if (v) w.value(*v);
    else w.null();
}

template <class T>
void optValue(core::JsonWriter& w, const std::optional<T>& v) {
    if (v) w.value(*v);
    else w.null();
}

// Each rowread call takes row i and a zero-based column position in kSelectItems.
Item readItem(const init::db::pg::Result& r, int i) {
    Item it;
    it.ID = rowread::textOrEmpty(r, i, 0);
    it.Name = rowread::text(r, i, 1);
    it.Type = rowread::text(r, i, 2);
    it.Label = rowread::text(r, i, 3);
    it.Placeholder = rowread::text(r, i, 4);
    it.Required = rowread::boolean(r, i, 5);
    it.Column = rowread::int32(r, i, 6);
    it.newRow = rowread::boolean(r, i, 7);
    it.Mask = rowread::text(r, i, 8);
    it.Lov = rowread::text(r, i, 9);
    it.lovInput = rowread::textArray(r, i, 10);
    it.UID = rowread::textOrEmpty(r, i, 11);
    it.defaultType = rowread::text(r, i, 12);
    it.defaultVal = rowread::text(r, i, 13);
    it.defaultInput = rowread::textArray(r, i, 14);
    it.JSSettings = rowread::text(r, i, 15);
    it.MaxLength = rowread::int32(r, i, 16);
    // Read before the conditions because conditionAt takes it. 17 and 22 are where the condition_*
    // and read_only_* groups start in kSelectItems.
    it.namedBinds = rowread::boolean(r, i, 36);
    it.dispCond = rowread::conditionAt(r, i, 17, it.namedBinds);
    it.readCond = rowread::conditionAt(r, i, 22, it.namedBinds);
    it.sequence = rowread::int32(r, i, 27);
    it.sourceID = rowread::int64(r, i, 28);
    it.Tooltip = rowread::text(r, i, 29);
    it.Trim = rowread::text(r, i, 30);
    it.authID = rowread::int64(r, i, 31);
    it.PreText = rowread::text(r, i, 32);
    it.PostText = rowread::text(r, i, 33);
    it.CssClass = rowread::text(r, i, 34);
    it.Protected = rowread::boolean(r, i, 35);
    return it;
}

// The request's transaction on the item's data source; none when it names none, which
// only the SQL kinds of conditions need.
std::shared_ptr<init::ds::Tx> sourceTx(RequestContext& ctx, const Item& item) {
    if (!item.sourceID) return nullptr;
    return ctx.GetTx(*item.sourceID);
}

bool authorized(RequestContext& ctx, const Item& item) {
    return authriz::IsAuthorized(ctx, item.authID, authriz::Component{"ITEM", item.ID}).authorized;
}

}  // namespace

void WriteJson(core::JsonWriter& w, const Item& item) {
    w.beginObject();
    w.key("name");
    optText(w, item.Name);
    w.key("type");
    optText(w, item.Type);
    w.key("label");
    optText(w, item.Label);
    w.key("placeholder");
    optText(w, item.Placeholder);
    w.key("required");
    optValue(w, item.Required);
    w.key("col");
    optValue(w, item.Column);
    w.key("mask");
    optText(w, item.Mask);
    // The list, buttons, jsSettings and readonly keys are left out entirely when empty or false,
    // unlike the keys above, which are written as null.
    if (!item.List.empty()) {
        w.key("list").beginArray();
        for (const LOV& e : item.List) {
            w.beginObject().key("display").value(e.display).key("value").value(e.value).endObject();
        }
        w.endArray();
    }
    if (!item.Buttons.empty()) {
        w.key("buttons");
        button::WriteJson(w, item.Buttons);
    }
    if (item.JSSettings) w.key("jsSettings").raw(*item.JSSettings);
    w.key("maxlength");
    optValue(w, item.MaxLength);
    if (item.ReadOnly) w.key("readonly").value(true);
    w.key("tooltip");
    optText(w, item.Tooltip);
    w.key("preText");
    optText(w, item.PreText);
    w.key("postText");
    optText(w, item.PostText);
    w.key("cssClass");
    optText(w, item.CssClass);
    w.key("trim");
    optText(w, item.Trim);
    w.endObject();
}

std::string ToJson(const Item& item) {
    core::JsonWriter w;
    WriteJson(w, item);
    return w.take();
}

std::vector<Item> getItems(RequestContext& ctx, const std::vector<Filter>& filters) {
    std::string sql = kSelectItems;
    init::db::pg::Params params;
    for (size_t i = 0; i < filters.size(); ++i) {
        const Filter& f = filters[i];
        // Placeholders are numbered by the parameters pushed so far, so a filter without a value
        // takes no number. For example, {id_page = p, id_region is null} gives " where id_page =
        // $1 and id_region is null order by seq".
        sql += i == 0 ? " where " : " and ";
        sql += f.column + " " + f.op;
        if (f.value) {
            params.push_back(*f.value);
            sql += " $" + std::to_string(params.size());
        }
    }
    sql += " order by seq";
    auto r = ctx.repo().exec(sql, params);
    std::vector<Item> items;
    // rows() is an int, hence the cast.
    items.reserve(static_cast<size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) items.push_back(readItem(r, i));
    return items;
}

std::vector<Item> filterItems(RequestContext& ctx, std::vector<Item> items) {
    std::vector<Item> kept;
    kept.reserve(items.size());
    for (Item& item : items) {
        // Authorization is checked first, so the display condition, which may open a data-source
        // transaction, runs only for items the user may see.
        if (!authorized(ctx, item)) continue;
        auto tx = sourceTx(ctx, item);
        // The condition sees the raw session values; tx is null when the item names no data
        // source.
        if (!item.dispCond.Check(ctx.session().RawValues(), tx.get())) continue;
        // Only items that passed both checks are substituted.
        if (item.Label) item.Label = subs::Substitute(ctx, *item.Label, subs::Mode::HTML);
        if (item.Tooltip) item.Tooltip = subs::Substitute(ctx, *item.Tooltip, subs::Mode::HTML_ATTR);
        if (item.Placeholder) item.Placeholder = subs::Substitute(ctx, *item.Placeholder, subs::Mode::HTML_ATTR);
        kept.push_back(std::move(item));
    }
    return kept;
}

std::vector<Item> GetRegionItems(RequestContext& ctx, const std::string& regionId) {
    return filterItems(ctx, getItems(ctx, {{"id_region", "=", regionId}}));
}

std::vector<Item> GetPageHiddenItems(RequestContext& ctx, const std::string& pageId) {
    return filterItems(ctx, getItems(ctx, {{"id_page", "=", pageId}, {"id_region", "is null"}}));
}

std::vector<Item> GetPageItems(RequestContext& ctx, const std::string& pageId) {
    return filterItems(ctx, getItems(ctx, {{"id_page", "=", pageId}}));
}

std::optional<Item> GetItemByName(RequestContext& ctx, const std::string& pageId, const std::string& name) {
    auto items = filterItems(ctx, getItems(ctx, {{"id_page", "=", pageId}, {"name", "=", name}}));
    // A matching item that authorization or its display condition hides gives nullopt, the same as
    // no item at all.
    if (items.empty()) return std::nullopt;
    return std::move(items.front());
}

std::map<std::string, Item, std::less<>> GetPageItemsSet(RequestContext& ctx, const std::string& pageId) {
    std::map<std::string, Item, std::less<>> out;
    for (Item& item : getItems(ctx, {{"id_page", "=", pageId}})) {
        // Items sharing a name collapse into one: the one latest in seq order. Items without a
        // name are filed under the empty text.
        std::string name = item.GetName();
        out.insert_or_assign(std::move(name), std::move(item));
    }
    return out;
}

std::map<std::string, Item, std::less<>> GetPageValueItems(RequestContext& ctx, const std::string& pageId) {
    auto all = GetPageItemsSet(ctx, pageId);
    for (auto it = all.begin(); it != all.end();) {
        // erase returns the next iterator, so the loop advances only when the item stays.
        if (authorized(ctx, it->second)) ++it;
        else it = all.erase(it);
    }
    return all;
}

void CheckReadOnly(Item& item, RequestContext& ctx) {
    // Without a condition type, ReadOnly keeps whatever value it had and no transaction is opened.
    if (!item.readCond.Type) return;
    auto tx = sourceTx(ctx, item);
    item.ReadOnly = item.readCond.Check(ctx.session().RawValues(), tx.get());
}

void SetDefaultValue(Item& item, RequestContext& ctx) {
    if (!item.defaultType || !item.Name) return;
    session::Session& session = ctx.session();
    // An empty session value counts as unset, so a default that yields empty text is tried again
    // on the next call.
    if (!session.Get(*item.Name).empty()) return;
    // Opening the transaction runs the data source's init procedure, whose outputs
    // a default may read, so it is taken whatever the default's kind.
    auto tx = sourceTx(ctx, item);
    const std::string& type = *item.defaultType;
    // A type other than ITEM, STATIC or SQL sets nothing, though the transaction has already been
    // opened.
    if (type == "ITEM") {
        // Copies the session value of the first name in defaultInput; with no names it sets
        // nothing.
        if (!item.defaultInput.empty()) session.Put(*item.Name, session.Get(item.defaultInput.front()));
    } else if (type == "STATIC") {
        session.Put(*item.Name, item.defaultVal.value_or(""));
    } else if (type == "SQL") {
        // Only SQL needs the transaction; STATIC and ITEM work without a data source.
        if (!tx) throw core::Error("Item " + *item.Name + " has no data source for its default");
        const auto prepared = xsql::Prepare(item.defaultVal.value_or(""), item.defaultInput, tx->Type(),
                                            item.namedBinds.value_or(false), session.RawValues());
        auto rows = tx->Query(prepared.code, prepared.args);
        // Closes the rows when this scope ends, including when a later step throws.
        xsql::RowsCloser closer(*rows);
        // Only the first column of the first row is used; no row, or a row without columns, leaves
        // the value empty.
        if (rows->next()) {
            auto values = rows->values();
            if (!values.empty()) session.Put(*item.Name, utils::ToString(values.front()));
        }
    }
}

}  // namespace lumo::item
