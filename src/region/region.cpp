/*
 * Loads a page's regions for one position and returns them rendered. Titles and classes are
 * substituted, the regions are nested by parent link, those the user is not authorised for or
 * whose condition fails are dropped, short rows are padded with gutter fillers, and each region's
 * component and buttons are rendered. Rows come either from one query per position, or from
 * ReadPageRegions once per page, handed out per position by the second GetRegions. WriteJson
 * writes the resulting tree recursively.
 */
#include "region/region.hpp"

#include <map>

#include "authriz/is_authorized.hpp"
#include "component/factory.hpp"
#include "core/error.hpp"
#include "layout/columns.hpp"
#include "rowread/rowread.hpp"
#include "subs/substitute.hpp"

namespace lumo::region {

namespace {

// The column order must match the indexes readRegion uses.
constexpr const char* kSelectRegions =
    "select r.id::text, r.static_id, r.id_parent::text, r.title, r.toggle, r.active, r.comp_type, r.col_span, "
    "r.class, r.component_classes, r.condition_type, r.condition_first, r.condition_first_input, "
    "r.condition_second, r.condition_second_input, r.named_binds, r.show_header, r.start_new_row, r.settings, "
    "r.id_source, r.store_state, r.id_auth, r.id_list "
    "from region.t_regions r where r.id_page = $1 and r.position = $2 order by r.seq";
// Same columns as above plus the position at index 23, which ReadPageRegions groups by.
constexpr const char* kSelectPageRegions =
    "select r.id::text, r.static_id, r.id_parent::text, r.title, r.toggle, r.active, r.comp_type, r.col_span, "
    "r.class, r.component_classes, r.condition_type, r.condition_first, r.condition_first_input, "
    "r.condition_second, r.condition_second_input, r.named_binds, r.show_header, r.start_new_row, r.settings, "
    "r.id_source, r.store_state, r.id_auth, r.id_list, r.position "
    "from region.t_regions r where r.id_page = $1 order by r.seq";

void optText(core::JsonWriter& w, const std::optional<std::string>& v) {
    if (v) w.value(*v);
    else w.null();
}

void optBool(core::JsonWriter& w, const std::optional<bool>& v) {
    if (v) w.value(*v);
    else w.null();
}

// The indexes follow the selects' column order. A null col_span becomes 0, and the condition
// occupies columns 10–14 with its named-binds flag at 15.
Region readRegion(const init::db::pg::Result& r, int i) {
    Region g;
    g.ID = rowread::text(r, i, 0);
    g.StaticID = rowread::text(r, i, 1);
    g.parentID = rowread::text(r, i, 2);
    g.Title = rowread::text(r, i, 3);
    g.Toggle = rowread::boolean(r, i, 4);
    g.Active = rowread::boolean(r, i, 5);
    g.Component = rowread::text(r, i, 6);
    g.ColSpan = rowread::int32(r, i, 7).value_or(0);
    g.Class = rowread::text(r, i, 8);
    g.CompClasses = rowread::text(r, i, 9);
    g.Condition = rowread::conditionAt(r, i, 10, rowread::boolean(r, i, 15));
    g.ShowHeader = rowread::boolean(r, i, 16).value_or(false);
    g.newRow = rowread::boolean(r, i, 17).value_or(false);
    g.Settings = rowread::text(r, i, 18);
    g.sourceID = rowread::int64(r, i, 19);
    g.StoreState = rowread::boolean(r, i, 20);
    g.authID = rowread::int64(r, i, 21);
    g.listID = rowread::int64(r, i, 22);
    return g;
}

// Puts every region under its parent when the parent is among `flat`; the others are
// the top level. Parents come before their children in seq order only by chance, so
// the tree is built from the parent links, each level keeping seq order.
std::vector<Region> buildTree(std::vector<Region> flat) {
    // If two rows share an id, emplace keeps the first one.
    std::map<std::string, size_t> indexById;
    for (size_t i = 0; i < flat.size(); ++i) {
        if (flat[i].ID) indexById.emplace(*flat[i].ID, i);
    }
    std::vector<std::vector<size_t>> children(flat.size());
    std::vector<size_t> top;
    for (size_t i = 0; i < flat.size(); ++i) {
        // A region with no parent id, or whose parent is not in this position, goes to the top
        // level.
        auto parent = flat[i].parentID ? indexById.find(*flat[i].parentID) : indexById.end();
        // A region naming itself as parent also goes to the top level rather than becoming its own
        // child.
        if (parent != indexById.end() && parent->second != i) children[parent->second].push_back(i);
        else top.push_back(i);
    }
    // A parent link that loops back (a region that is its own ancestor) would leave its
    // regions unreachable; they are kept at the top level instead of silently lost.
    std::vector<bool> placed(flat.size(), false);
    // Moves the region out of flat, marks it placed, and attaches its not-yet-placed children
    // recursively. For a loop such as A under B and B under A, the second pass assembles A, then B
    // under A, and skips A again because it is already placed.
    auto assemble = [&](auto&& self, size_t i) -> Region {
        placed[i] = true;
        Region g = std::move(flat[i]);
        for (size_t c : children[i]) {
            if (!placed[c]) g.Childrens.push_back(self(self, c));
        }
        return g;
    };
    std::vector<Region> out;
    for (size_t i : top) out.push_back(assemble(assemble, i));
    // Regions reached from no top-level region are exactly those on a parent loop.
    for (size_t i = 0; i < flat.size(); ++i) {
        if (!placed[i]) out.push_back(assemble(assemble, i));
    }
    return out;
}

}  // namespace

// Keys are written in a fixed order, and absent optional values are written as null. Buttons, data
// and children are omitted when empty, and gutter only when true.
void WriteJson(core::JsonWriter& w, const Region& r) {
    w.beginObject();
    w.key("uid");
    optText(w, r.ID);
    w.key("id");
    optText(w, r.StaticID);
    w.key("title");
    optText(w, r.Title);
    w.key("toggle");
    optBool(w, r.Toggle);
    w.key("active");
    optBool(w, r.Active);
    w.key("component");
    optText(w, r.Component);
    w.key("col").value(r.ColSpan);
    if (!r.Buttons.empty()) {
        w.key("buttons").beginArray();
        for (const button::Button& b : r.Buttons) button::WriteJson(w, b);
        w.endArray();
    }
    if (r.Data) {
        w.key("data");
        r.Data->WriteJson(w);
    }
    if (!r.Childrens.empty()) {
        w.key("childrens");
        WriteJson(w, r.Childrens);
    }
    w.key("class");
    optText(w, r.Class);
    w.key("componentClass");
    optText(w, r.CompClasses);
    w.key("showHeader").value(r.ShowHeader);
    if (r.Gutter) w.key("gutter").value(true);
    // Settings are inserted as stored, unescaped, so the column must already hold valid JSON.
    if (r.Settings) w.key("settings").raw(*r.Settings);
    w.key("storeState");
    optBool(w, r.StoreState);
    w.endObject();
}

void WriteJson(core::JsonWriter& w, const std::vector<Region>& regions) {
    w.beginArray();
    for (const Region& r : regions) WriteJson(w, r);
    w.endArray();
}

std::string ToJson(const Region& r) {
    core::JsonWriter w;
    WriteJson(w, r);
    return w.take();
}

namespace {

// The regions of one position from their rows: texts substituted, the tree built,
// filtered, laid out and rendered.
std::vector<Region> regionsFrom(RequestContext& ctx, std::vector<Region> flat) {
    diag::Diagnostic& diag = ctx.diag();
    // An empty position logs a message and yields no regions.
    if (flat.empty()) {
        diag.Info("No regions to process");
        return {};
    }
    // Substitution happens before filtering, so it also runs for regions that are later refused.
    for (Region& g : flat) {
        if (g.Title) g.Title = subs::Substitute(ctx, *g.Title, subs::Mode::HTML);
        if (g.Class) g.Class = subs::Substitute(ctx, *g.Class, subs::Mode::HTML);
        if (g.CompClasses) g.CompClasses = subs::Substitute(ctx, *g.CompClasses, subs::Mode::HTML);
    }
    std::vector<Region> tree = buildTree(std::move(flat));

    diag.Info("> Filtering regions");
    // Filtering comes before layout so that refused regions take no columns.
    tree = filterTree(ctx, std::move(tree));
    diag.Info("< Filtering done");
    tree = adjustElements(std::move(tree));
    diag.Info("> Rendering region components");
    renderTree(ctx, tree);
    diag.Info("< Rendering region components");
    return tree;
}

}  // namespace

std::vector<Region> GetRegions(RequestContext& ctx, const std::string& pageId, const std::string& position) {
    ctx.diag().Info("> Reading regions for page position: " + position);
    auto r = ctx.repo().exec(kSelectRegions, {pageId, position});
    ctx.diag().Info("< Done reading");
    std::vector<Region> flat;
    // The row count is non-negative, so the cast is exact.
    flat.reserve(static_cast<size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) flat.push_back(readRegion(r, i));
    return regionsFrom(ctx, std::move(flat));
}

PageRegionRows ReadPageRegions(RequestContext& ctx, const std::string& pageId) {
    auto r = ctx.repo().exec(kSelectPageRegions, {pageId});
    PageRegionRows rows;
    for (int i = 0; i < r.rows(); ++i) {
        // A region without a position is shown in none of them.
        if (r.isNull(i, 23)) continue;
        // Rows are grouped by position, and each group keeps the query's seq order.
        rows[std::string(r.text(i, 23))].push_back(readRegion(r, i));
    }
    return rows;
}

std::vector<Region> GetRegions(RequestContext& ctx, PageRegionRows& rows, const std::string& position) {
    ctx.diag().Info("> Reading regions for page position: " + position);
    std::vector<Region> flat;
    // The rows are moved out of the map, so the map holds no usable rows for that position
    // afterwards.
    if (auto found = rows.find(position); found != rows.end()) flat = std::move(found->second);
    ctx.diag().Info("< Done reading");
    return regionsFrom(ctx, std::move(flat));
}

// Authorisation is checked first, then the condition. A refused region takes its whole subtree
// with it, and children are filtered only under kept regions.
std::vector<Region> filterTree(RequestContext& ctx, std::vector<Region> regions) {
    std::vector<Region> kept;
    kept.reserve(regions.size());
    for (Region& g : regions) {
        ctx.diag().Info("Checking condition for region: " + g.StaticID.value_or(""));
        const authriz::Component self{"REGION", g.ID.value_or("")};
        if (!authriz::IsAuthorized(ctx, g.authID, self).authorized) continue;
        std::shared_ptr<init::ds::Tx> tx;
        // The condition of a region with a data source is checked in that source's transaction.
        if (g.sourceID) tx = ctx.GetTx(*g.sourceID);
        if (!g.Condition.Check(ctx.session().RawValues(), tx.get())) {
            ctx.diag().Info("Condition didn't pass");
            continue;
        }
        ctx.diag().Info("Condition passed");
        g.Childrens = filterTree(ctx, std::move(g.Childrens));
        kept.push_back(std::move(g));
    }
    return kept;
}

std::vector<Region> adjustElements(std::vector<Region> regions) {
    // Each level is laid out separately, with short rows completed by gutter fillers spanning the
    // width left over.
    std::vector<Region> out = layout::Arrange(std::move(regions), [](int32_t width) {
        Region filler;
        filler.ColSpan = width;
        filler.Gutter = true;
        return filler;
    });
    // Children are laid out after their parent; fillers have no children.
    for (Region& g : out) g.Childrens = adjustElements(std::move(g.Childrens));
    return out;
}

void renderTree(RequestContext& ctx, std::vector<Region>& regions) {
    diag::Diagnostic& diag = ctx.diag();
    for (Region& g : regions) {
        // A filler is nothing but a width: it has no component, and no buttons can
        // name it.
        if (g.Gutter) continue;
        const std::string staticId = g.StaticID.value_or("");
        const std::string id = g.ID.value_or("");
        if (g.Component) {
            if (diag.debugEnabled()) diag.Debug("Rendering component " + *g.Component + " for region " + staticId);
            std::unique_ptr<component::Renderer> c = component::RegionComponentFactory(*g.Component);
            // A component type the factory does not produce leaves the region without data,
            // without an error.
            if (c) {
                // The renderer receives the region's uid, static id and list id.
                c->Render(ctx, {id, g.StaticID, g.listID});
                g.Data = std::move(c);
            }
        }
        diag.Debug("> Rendering buttons for region: " + staticId);
        // Buttons are read for every non-filler region, whether or not it has a component.
        g.Buttons = button::GetButtons(ctx, "REGION", id);
        diag.Debug("< Rendering region buttons for region: " + staticId);
        renderTree(ctx, g.Childrens);
    }
}

// Throws NoRowsError when no region on the page has this static id; with several matches, the
// first row is used.
StaticIdLookup GetByStaticID(RequestContext& ctx, const std::string& staticId, const std::string& pageId) {
    auto r = ctx.repo().exec(
        "select r.id::text, r.comp_type from region.t_regions r where r.static_id = $1 and r.id_page = $2",
        {staticId, pageId});
    if (r.rows() == 0) throw core::NoRowsError();
    // The component type comes first and the uid second; a null uid becomes "".
    return {rowread::text(r, 0, 1), rowread::textOrEmpty(r, 0, 0)};
}

}  // namespace lumo::region
