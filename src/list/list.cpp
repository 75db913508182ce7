/*
 * Builds nested lists of entries from the database and writes them as JSON. GetList reads a list's
 * type and takes one of two paths. A STATIC list goes to BuildStaticList, which reads entries
 * through list.get_list with the session's PAGE and a context name. An SQL_QUERY list goes to
 * buildFromQuery, which runs a stored query on a data source. Both paths hand their rows to
 * prepareList, which drops entries failing authorization or their condition, along with their
 * descendants, substitutes into the texts and nests children under parents.
 */
#include "list/list.hpp"

#include <algorithm>

#include "authriz/is_authorized.hpp"
#include "core/error.hpp"
#include "rowread/rowread.hpp"
#include "subs/substitute.hpp"
#include "utils/scan_rows.hpp"
#include "xsql/prepare.hpp"

namespace lumo::list {

namespace {

// The type with what a list of type SQL_QUERY needs, so that such a list is read once.
constexpr const char* kSelectList =
    "select list_type, list_query, list_input, id_source, named_binds from list.t_lists where id = $1";
// Same columns as kSelectList without list_type, so buildFromQuery reads them from column 0 here
// and from column 1 there.
constexpr const char* kSelectDynamic =
    "select list_query, list_input, id_source, named_binds from list.t_lists where id = $1";
// BuildStaticList reads these columns by position (id at 0 up to named_binds at 17), so their
// order must stay as it is.
constexpr const char* kSelectStatic =
    "select id, id_parent, name, target, icon, attribute_01, attribute_02, separated, \"current\", "
    "condition_type, condition_first, condition_first_input, condition_second, condition_second_input, "
    "id_source, tooltip, id_auth, named_binds from list.get_list($1, $2, $3)";

// Maps a list query's result columns by name. Separated, sourceID, authID and Condition are not
// listed, so dynamic entries get no separator, authorization id or condition from the query.
const utils::FieldTable<listRow> kDynamicFields{
    {"id", &listRow::ID},
    {"id_parent", &listRow::ParentID},
    {"name", &listRow::Name},
    {"tooltip", &listRow::Tooltip},
    {"target", &listRow::Target},
    {"icon", &listRow::Icon},
    {"attribute_01", &listRow::Attr1},
    {"attribute_02", &listRow::Attr2},
    {"current", &listRow::Current},
};

// Depth-first search over everything placed so far, so a parent can sit at any nesting level.
// Returns null when the id is not placed.
ListItem* findByID(std::vector<ListItem>& items, int64_t id) {
    for (ListItem& item : items) {
        if (item.id == id) return &item;
        if (ListItem* found = findByID(item.Childs, id)) return found;
    }
    return nullptr;
}

// Entries without an id are authorized with an empty id text.
std::string idText(const std::optional<int64_t>& id) { return id ? std::to_string(*id) : std::string(); }

// A list whose entries a query on a data source gives: the query's columns, from
// `first` on, are list_query, list_input, id_source, named_binds.
std::vector<ListItem> buildFromQuery(RequestContext& ctx, const init::db::pg::Result& r, int first) {
    const auto query = rowread::text(r, 0, first);
    if (!query) throw core::Error("Source for dynamic list is required");
    const auto input = rowread::textArray(r, 0, first + 1);
    const auto sourceID = rowread::int64(r, 0, first + 2);
    const auto namedBinds = rowread::boolean(r, 0, first + 3);

    // A null id_source passes 0 to GetTx.
    auto tx = ctx.GetTx(sourceID.value_or(0));
    // The stored query is prepared with list_input and the session's raw values; a null
    // named_binds counts as false.
    const auto prepared =
        xsql::Prepare(*query, input, tx->Type(), namedBinds.value_or(false), ctx.session().RawValues());
    auto rows = tx->Query(prepared.code, prepared.args);
    xsql::RowsCloser closer(*rows);
    std::vector<listRow> entries;
    utils::ScanRowsToSlice(*rows, entries, kDynamicFields);
    return prepareList(ctx, entries);
}

}  // namespace

// A boolean is used as is, and text counts only when it is exactly "YES". Null and any other value
// give false.
bool isCurrent(const xsql::Value& v) {
    if (const bool* b = v.get<bool>()) return *b;
    if (const std::string* t = v.get<std::string>()) return *t == "YES";
    return false;
}

void WriteJson(core::JsonWriter& w, const ListItem& item) {
    w.beginObject();
    w.key("name").value(item.Name);
    w.key("tooltip").value(item.Tooltip);
    w.key("icon").value(item.Icon);
    w.key("href").value(item.Target);
    // description and badge are written only when non-empty; the other keys always appear.
    if (!item.Attr1.empty()) w.key("description").value(item.Attr1);
    w.key("separated").value(item.Separated);
    if (!item.Attr2.empty()) w.key("badge").value(item.Attr2);
    w.key("current").value(item.Current);
    if (!item.Childs.empty()) {
        w.key("children");
        WriteJson(w, item.Childs);
    }
    w.endObject();
}

void WriteJson(core::JsonWriter& w, const std::vector<ListItem>& items) {
    // An empty list writes null instead of []. Empty child lists never get here, because the item
    // writer leaves out the children key.
    if (items.empty()) {
        w.null();
        return;
    }
    w.beginArray();
    for (const ListItem& item : items) WriteJson(w, item);
    w.endArray();
}

std::string ToJson(const std::vector<ListItem>& items) {
    core::JsonWriter w;
    WriteJson(w, items);
    return w.take();
}

std::vector<ListItem> GetList(RequestContext& ctx, int64_t listId, const std::string& contextName) {
    auto r = ctx.repo().exec(kSelectList, {std::to_string(listId)});
    if (r.rows() == 0) throw core::NoRowsError();
    const std::string type = rowread::textOrEmpty(r, 0, 0);
    // STATIC entries come from a second query, while SQL_QUERY reuses this row with its columns
    // from 1 on.
    if (type == "STATIC") return BuildStaticList(ctx, listId, contextName);
    if (type == "SQL_QUERY") return buildFromQuery(ctx, r, 1);
    throw core::Error("List type not defined");
}

std::vector<ListItem> BuildStaticList(RequestContext& ctx, int64_t listId, const std::string& contextName) {
    ctx.diag().Debug("> Getting list entries for list id: " + std::to_string(listId));
    auto r = ctx.repo().exec(kSelectStatic, {std::to_string(listId), ctx.session().Get("PAGE"), contextName});
    ctx.diag().Debug("< Query done");
    // Column 8 may be boolean or text, so its type is read once from the result. A boolean "t"
    // becomes true, and text is kept for isCurrent to compare with "YES".
    const bool currentIsBoolean = rowread::isBooleanColumn(r, 8);
    std::vector<listRow> rows;
    rows.reserve(static_cast<size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) {
        listRow row;
        row.ID = rowread::int64(r, i, 0);
        row.ParentID = rowread::int64(r, i, 1);
        row.Name = rowread::text(r, i, 2);
        row.Target = rowread::text(r, i, 3);
        row.Icon = rowread::text(r, i, 4);
        row.Attr1 = rowread::text(r, i, 5);
        row.Attr2 = rowread::text(r, i, 6);
        row.Separated = rowread::boolean(r, i, 7);
        if (!r.isNull(i, 8)) {
            if (currentIsBoolean) row.Current = xsql::Value(r.text(i, 8) == "t");
            else row.Current = xsql::Value(std::string(r.text(i, 8)));
        }
        row.sourceID = rowread::int64(r, i, 14);
        row.Tooltip = rowread::text(r, i, 15);
        row.authID = rowread::int64(r, i, 16);
        // The condition is read from column 9 on (type, first, first input, second, second input),
        // with named_binds from column 17.
        row.Condition = rowread::conditionAt(r, i, 9, rowread::boolean(r, i, 17));
        rows.push_back(std::move(row));
    }
    return prepareList(ctx, rows);
}

std::vector<ListItem> BuildDynamicList(RequestContext& ctx, int64_t listId) {
    auto r = ctx.repo().exec(kSelectDynamic, {std::to_string(listId)});
    if (r.rows() == 0) throw core::NoRowsError();
    return buildFromQuery(ctx, r, 0);
}

std::vector<ListItem> prepareList(RequestContext& ctx, const std::vector<listRow>& rows) {
    std::vector<int64_t> excluded;
    // Excluded ids let later descendants be excluded too. An excluded entry without an id records
    // nothing, so its children are only dropped later, when no placed parent is found.
    auto exclude = [&excluded](const listRow& row) {
        if (row.ID) excluded.push_back(*row.ID);
    };
    auto isExcluded = [&excluded](int64_t id) {
        return std::find(excluded.begin(), excluded.end(), id) != excluded.end();
    };

    std::vector<ListItem> top;
    for (const listRow& row : rows) {
        const std::string name = row.Name.value_or("");
        ctx.diag().Debug("> List entry: " + name);
        // Rows must arrive parent before child. A child is skipped when its parent was excluded
        // earlier in the loop.
        if (row.ParentID && isExcluded(*row.ParentID)) {
            exclude(row);
            ctx.diag().Debug("Excluding from rendering, due to excluded parent");
            ctx.diag().Debug("< List entry: " + name);
            continue;
        }
        if (!authriz::IsAuthorized(ctx, row.authID, authriz::Component{"LIST_ITEM", idText(row.ID)}).authorized) {
            ctx.diag().Debug("Authorization not passed. Excluding from rendering");
            exclude(row);
            continue;
        }
        if (row.Condition.Type) {
            std::shared_ptr<init::ds::Tx> tx;
            // Without id_source, the condition is checked with a null transaction.
            if (row.sourceID) tx = ctx.GetTx(*row.sourceID);
            if (!row.Condition.Check(ctx.session().RawValues(), tx.get())) {
                ctx.diag().Debug("Condition not passed. Excluding from rendering");
                exclude(row);
                continue;
            }
        }

        ListItem item;
        item.id = row.ID;
        // Each text is substituted in the mode of where it lands: the name raw, the target as an
        // href, and the others as HTML attributes.
        item.Name = subs::Substitute(ctx, name, subs::Mode::RAW);
        item.Tooltip = subs::Substitute(ctx, row.Tooltip.value_or(""), subs::Mode::HTML_ATTR);
        item.Target = subs::Substitute(ctx, row.Target.value_or(""), subs::Mode::HREF);
        item.Icon = subs::Substitute(ctx, row.Icon.value_or(""), subs::Mode::HTML_ATTR);
        item.Attr1 = subs::Substitute(ctx, row.Attr1.value_or(""), subs::Mode::HTML_ATTR);
        item.Attr2 = subs::Substitute(ctx, row.Attr2.value_or(""), subs::Mode::HTML_ATTR);
        item.Separated = row.Separated.value_or(false);
        item.Current = isCurrent(row.Current);

        if (row.ParentID) {
            // The parent must already be placed; otherwise the entry has nowhere to go.
            if (ListItem* parent = findByID(top, *row.ParentID)) parent->Childs.push_back(std::move(item));
        } else {
            top.push_back(std::move(item));
        }
        ctx.diag().Debug("< List entry: " + name);
    }
    return top;
}

}  // namespace lumo::list
