/*
 * Loads a wizard region's settings and steps from the repository and writes them as JSON. Render
 * clears the previous steps, reads the wizard row joined to its region, and fills the entries from
 * the region's list using the region's static id. WriteJson only shows what the last Render
 * loaded, so Render must run first.
 */
#include "region/wizard/wizard.hpp"

#include "core/error.hpp"
#include "list/list.hpp"
#include "rowread/rowread.hpp"

namespace lumo::region::wizard {

namespace {

constexpr const char* kSelectWizard =
    "select w.clickable, w.label_display, w.orientation, r.id_list, r.static_id "
    "from cmp.t_wizard w join region.t_regions r on r.id = w.id where w.id = $1";

void optText(core::JsonWriter& w, const std::optional<std::string>& v) {
    if (v) w.value(*v);
    else w.null();
}

}  // namespace

void Wizard::Render(RequestContext& ctx, const std::string& regionId) {
    entries_.clear();
    auto r = ctx.repo().exec(kSelectWizard, {regionId});
    // With no row, the entries are already cleared and the settings keep their earlier values.
    if (r.rows() == 0) throw core::NoRowsError();
    // A NULL clickable flag reads as false.
    settings_.clickable = rowread::boolean(r, 0, 0).value_or(false);
    settings_.labelDisplay = rowread::text(r, 0, 1);
    settings_.orientation = rowread::text(r, 0, 2);
    const auto listId = rowread::int64(r, 0, 3);
    // A region whose list id is NULL is treated the same as a missing wizard row.
    if (!listId) throw core::NoRowsError();
    // Steps are the top level of the list; deeper entries have no place in a wizard.
    for (const list::ListItem& e : list::GetList(ctx, *listId, rowread::textOrEmpty(r, 0, 4))) {
        // Only the name, target and current flag of each entry are kept.
        entries_.push_back({e.Name, e.Target, e.Current});
    }
}

void Wizard::WriteJson(core::JsonWriter& w) const {
    w.beginObject().key("wizard");
    // With no steps, "wizard" is written as null, not as an empty array.
    if (entries_.empty()) {
        w.null();
    } else {
        w.beginArray();
        for (const Entry& e : entries_) {
            w.beginObject().key("text").value(e.text).key("href").value(e.href).key("current").value(e.current);
            w.endObject();
        }
        w.endArray();
    }
    w.key("settings").beginObject().key("clickable").value(settings_.clickable).key("labelDisplay");
    // A NULL label display or orientation is written as JSON null.
    optText(w, settings_.labelDisplay);
    w.key("orientation");
    optText(w, settings_.orientation);
    w.endObject().endObject();
}

}  // namespace lumo::region::wizard
