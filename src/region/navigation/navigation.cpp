/*
 * Renders a navigation region as {"items":…} from its list's entries for the place "#" plus its
 * static id, keeping the entries in items_.
 */
#include "region/navigation/navigation.hpp"

#include "core/json_writer.hpp"

namespace lumo::region::navigation {

std::string List::Render(RequestContext& ctx, const Region& region) {
    items_.clear();
    if (region.idList) items_ = list::GetList(ctx, *region.idList, "#" + region.staticId.value_or(""));
    core::JsonWriter w;
    w.beginObject().key("items");
    list::WriteJson(w, items_);
    w.endObject();
    return w.take();
}

}  // namespace lumo::region::navigation
