/*
 * Renders the breadcrumbs region as JSON. It reads the list's path for the current page from the
 * database, drops entries whose condition fails, then substitutes session references into the
 * remaining texts (raw) and links (as hrefs). Render refills crumbs_ on every call, so crumbs()
 * reflects only the last rendering, and it is empty after an error part-way through.
 */
#include "region/breadcrumb/breadcrumb.hpp"

#include "core/json_writer.hpp"
#include "rowread/rowread.hpp"
#include "subs/substitute.hpp"

namespace lumo::region::breadcrumb {

namespace {

constexpr const char* kSelectCrumbs =
    "select name, target, flg_current, condition_type, condition_first, condition_first_input, condition_second, "
    "condition_second_input, id_source, named_binds from list.get_breadcrumb($1, $2, $3)";

void optText(core::JsonWriter& w, const std::optional<std::string>& v) {
    if (v) w.value(*v);
    else w.null();
}

}  // namespace

std::string Breadcrumb::Render(RequestContext& ctx, const Region& region) {
    crumbs_.clear();
    // A region without a list sends the default-constructed parameter in place of its id.
    const init::db::pg::Param listId =
        region.idList ? init::db::pg::Param(std::to_string(*region.idList)) : init::db::pg::Param();
    // The place is "#" plus the static id, so a region without a static id asks for the place "#".
    auto r = ctx.repo().exec(kSelectCrumbs, {listId, ctx.session().Get("PAGE"), "#" + region.staticId.value_or("")});
    for (int i = 0; i < r.rows(); ++i) {
        Crumb c;
        c.text = rowread::text(r, i, 0);
        c.href = rowread::text(r, i, 1);
        c.current = rowread::boolean(r, i, 2).value_or(false);
        // The condition starts at column 3, and column 9 tells whether its binds are named.
        c.Condition = rowread::conditionAt(r, i, 3, rowread::boolean(r, i, 9));
        c.sourceID = rowread::int64(r, i, 8);
        std::shared_ptr<init::ds::Tx> tx;
        // A condition tied to a data source is checked in that source's transaction; otherwise
        // Check receives a null pointer.
        if (c.sourceID) tx = ctx.GetTx(*c.sourceID);
        if (!c.Condition.Check(ctx.session().RawValues(), tx.get())) continue;
        crumbs_.push_back(std::move(c));
    }
    // Substitution runs only after filtering, so refused entries are never substituted.
    for (Crumb& c : crumbs_) {
        if (c.text) c.text = subs::Substitute(ctx, *c.text, subs::Mode::RAW);
        if (c.href) c.href = subs::Substitute(ctx, *c.href, subs::Mode::HREF);
    }

    core::JsonWriter w;
    w.beginObject().key("breadcrumbs");
    // No remaining entries gives "breadcrumbs":null rather than an empty array.
    if (crumbs_.empty()) {
        w.null();
    } else {
        w.beginArray();
        for (const Crumb& c : crumbs_) {
            w.beginObject();
            w.key("text");
            optText(w, c.text);
            w.key("href");
            optText(w, c.href);
            w.key("current").value(c.current);
            w.endObject();
        }
        w.endArray();
    }
    w.endObject();
    return w.take();
}

}  // namespace lumo::region::breadcrumb
