#pragma once
// Regions: the rectangles of a page. Each of the five page positions holds a tree of
// regions laid out on the 12-column grid; a region may carry a component (its `data`)
// and buttons.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "button/button.hpp"
#include "component/renderer.hpp"
#include "condition/condition.hpp"
#include "core/json_writer.hpp"
#include "request/request_context.hpp"

namespace lumo::region {

using request::RequestContext;

struct Region {
    std::optional<std::string> ID{};        // uid
    std::optional<std::string> StaticID{};  // id
    std::optional<std::string> Title{};     // "HTML"
    std::optional<bool> Toggle{};
    std::optional<bool> Active{};
    std::optional<std::string> Component{};  // comp_type
    int32_t ColSpan = 0;                     // 0: automatic, until laid out
    std::vector<button::Button> Buttons{};
    std::shared_ptr<component::Renderer> Data{};
    std::vector<Region> Childrens{};
    std::optional<std::string> Class{};        // "HTML"
    std::optional<std::string> CompClasses{};  // "HTML"
    bool ShowHeader = false;
    // A filler the layout put at the end of a short row.
    bool Gutter = false;
    std::optional<std::string> Settings{};  // stored JSON, written unchanged
    std::optional<bool> StoreState{};

    std::optional<std::string> parentID{};
    bool newRow = false;
    std::optional<int64_t> sourceID{};
    std::optional<int64_t> authID{};
    std::optional<int64_t> listID{};
    condition::Condition Condition{};

    // The layout's view of a region.
    int32_t GetColumn() const { return ColSpan; }
    void SetColumn(int32_t width) { ColSpan = width; }
    bool IsAuto() const { return ColSpan == 0; }
    bool IsNewRow() const { return newRow; }
    std::string GetName() const { return Title.value_or(""); }
};

// {"uid","id","title","toggle","active","component","col","buttons"?,"data"?,
//  "childrens"?,"class","componentClass","showHeader","gutter"?,"settings"?,"storeState"}
void WriteJson(core::JsonWriter& w, const Region& r);
// A list of regions.
void WriteJson(core::JsonWriter& w, const std::vector<Region>& regions);
std::string ToJson(const Region& r);

// The region trees of one position ("top", "left", "body", "footer", "right") of the
// page: read in seq order, filtered, laid out and rendered. A region whose parent is
// not in the same position is a top-level region there.
std::vector<Region> GetRegions(RequestContext& ctx, const std::string& pageId, const std::string& position);

// The region rows of every position of a page, in seq order, read in one statement:
// a page shows all its positions, so it reads them together.
using PageRegionRows = std::map<std::string, std::vector<Region>>;
PageRegionRows ReadPageRegions(RequestContext& ctx, const std::string& pageId);
// As above, with the position's rows taken out of `rows`.
std::vector<Region> GetRegions(RequestContext& ctx, PageRegionRows& rows, const std::string& position);

// Keeps the regions the user may see: the authorization scheme first, then the
// condition; a region that fails either goes with its whole subtree, whose
// conditions are never evaluated.
std::vector<Region> filterTree(RequestContext& ctx, std::vector<Region> regions);
// Lays the regions out on the grid, each level of the tree on its own.
std::vector<Region> adjustElements(std::vector<Region> regions);
// Renders every region's component and reads its buttons, children after parents.
void renderTree(RequestContext& ctx, std::vector<Region>& regions);

struct StaticIdLookup {
    std::optional<std::string> componentType{};
    std::string regionId{};
};
// The region with `staticId` on the page; none is core::NoRowsError.
StaticIdLookup GetByStaticID(RequestContext& ctx, const std::string& staticId, const std::string& pageId);

}  // namespace lumo::region
