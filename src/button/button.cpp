/*
 * Loads a region's buttons at one location and writes them as JSON. GetButtons reads the rows in
 * sequence order and drops each button whose authorization scheme refuses it or whose condition
 * fails. It substitutes the shown text, link and class of each button it keeps, and only after
 * that fetches dropdown entries. WriteJson writes every field of a button, with null for each
 * absent optional, and writes a list with no buttons as null.
 */
#include "button/button.hpp"

#include "authriz/is_authorized.hpp"
#include "rowread/rowread.hpp"
#include "subs/substitute.hpp"

namespace lumo::button {

namespace {

constexpr const char* kSelectButtons =
    "select id::text, static_id, alias, redirect_url, position, class, id_item::text, condition_type, "
    "condition_first, condition_first_input, condition_second, condition_second_input, id_list, button_action, "
    "start_new_row, col_span, sequence, id_source, link_target, link_title, link_class, id_auth, skip_validations, "
    "set_loading, named_binds from button.v_buttons where id_region = $1 and location = $2 order by sequence";

void optText(core::JsonWriter& w, const std::optional<std::string>& v) {
    if (v) w.value(*v);
    else w.null();
}

template <class T>
void optValue(core::JsonWriter& w, const std::optional<T>& v) {
    if (v) w.value(*v);
    else w.null();
}

// An absent text stays absent instead of becoming an empty string, so the JSON keeps null for it.
std::optional<std::string> substituted(RequestContext& ctx, const std::optional<std::string>& text, subs::Mode mode) {
    if (!text) return std::nullopt;
    return subs::Substitute(ctx, *text, mode);
}

}  // namespace

void WriteJson(core::JsonWriter& w, const Button& b) {
    w.beginObject();
    w.key("buttonID").value(b.ButtonID);
    w.key("text");
    optText(w, b.Alias);
    w.key("href");
    optText(w, b.Href);
    w.key("request");
    optText(w, b.Request);
    w.key("position");
    optText(w, b.Position);
    w.key("class");
    optText(w, b.Class);
    w.key("list");
    if (b.List) list::WriteJson(w, *b.List);
    else w.null();
    w.key("col");
    optValue(w, b.Column);
    w.key("type").value(b.Type);
    w.key("attributes").beginObject();
    w.key("class");
    optText(w, b.LinkAtr.Class);
    w.key("title");
    optText(w, b.LinkAtr.Title);
    w.key("target");
    optText(w, b.LinkAtr.Target);
    w.endObject();
    w.key("skipValidations");
    optValue(w, b.SkipVals);
    w.key("setLoading");
    optValue(w, b.SetLoading);
    w.endObject();
}

void WriteJson(core::JsonWriter& w, const std::vector<Button>& buttons) {
    // An empty list is written as null, not as an empty array.
    if (buttons.empty()) {
        w.null();
        return;
    }
    w.beginArray();
    for (const Button& b : buttons) WriteJson(w, b);
    w.endArray();
}

std::string ToJson(const Button& b) {
    core::JsonWriter w;
    WriteJson(w, b);
    return w.take();
}

std::vector<Button> GetButtons(RequestContext& ctx, std::string_view location, const std::string& regionId) {
    auto r = ctx.repo().exec(kSelectButtons, {regionId, std::string(location)});
    std::vector<Button> kept;
    for (int i = 0; i < r.rows(); ++i) {
        Button b;
        b.ButtonID = rowread::textOrEmpty(r, i, 0);
        b.Request = rowread::text(r, i, 1);
        b.Alias = rowread::text(r, i, 2);
        b.Href = rowread::text(r, i, 3);
        b.Position = rowread::text(r, i, 4);
        b.Class = rowread::text(r, i, 5);
        b.ItemID = rowread::text(r, i, 6);
        b.listID = rowread::int64(r, i, 12);
        b.action = rowread::text(r, i, 13);
        b.newRow = rowread::boolean(r, i, 14);
        b.Column = rowread::int32(r, i, 15);
        b.sequence = rowread::int32(r, i, 16);
        b.sourceID = rowread::int64(r, i, 17);
        // LinkAttributes is filled in the order Class, Title, Target, which is link_class,
        // link_title, link_target, the reverse of their order in the select.
        b.LinkAtr = {rowread::text(r, i, 20), rowread::text(r, i, 19), rowread::text(r, i, 18)};
        b.authID = rowread::int64(r, i, 21);
        b.SkipVals = rowread::boolean(r, i, 22);
        b.SetLoading = rowread::boolean(r, i, 23);
        b.Condition = rowread::conditionAt(r, i, 7, rowread::boolean(r, i, 24));

        // The scheme is asked first, with BUTTON and the button id as the component; only an
        // authorized button opens its data source's transaction and has its condition checked.
        if (!authriz::IsAuthorized(ctx, b.authID, authriz::Component{"BUTTON", b.ButtonID}).authorized) continue;
        std::shared_ptr<init::ds::Tx> tx;
        if (b.sourceID) tx = ctx.GetTx(*b.sourceID);
        if (!b.Condition.Check(ctx.session().RawValues(), tx.get())) continue;
        // Only kept buttons are substituted: the text in HTML mode, the link and class in HREF
        // mode, while the request name and position are sent as stored.
        b.Alias = substituted(ctx, b.Alias, subs::Mode::HTML);
        b.Href = substituted(ctx, b.Href, subs::Mode::HREF);
        b.Class = substituted(ctx, b.Class, subs::Mode::HREF);
        kept.push_back(std::move(b));
    }
    // Dropdown entries are read once every button has been filtered, so a refused
    // button never costs its list.
    for (Button& b : kept) {
        // A DROPDOWN button without a list id keeps List absent and is written with a null list;
        // the list is read with the button id prefixed by "#".
        if (b.action == "DROPDOWN" && b.listID) b.List = list::GetList(ctx, *b.listID, "#" + b.ButtonID);
    }
    return kept;
}

}  // namespace lumo::button
