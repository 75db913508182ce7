#include "component/factory.hpp"

#include <string>

#include "core/error.hpp"
#include "region/breadcrumb/breadcrumb.hpp"
#include "region/cards/cards.hpp"
#include "region/form/form.hpp"
#include "region/html_text/html_text.hpp"
#include "region/navigation/navigation.hpp"
#include "region/wizard/wizard.hpp"

namespace lumo::component {

namespace {

// Components that find everything by the region's id.
template <class C>
class ById final : public Renderer {
public:
    void Render(RequestContext& ctx, const RegionRef& region) override { c_.Render(ctx, region.id); }
    void WriteJson(core::JsonWriter& w) const override { c_.WriteJson(w); }

private:
    C c_;
};

// Components that take their list from the region row and answer their JSON text.
template <class C, class R>
class ByList final : public Renderer {
public:
    void Render(RequestContext& ctx, const RegionRef& region) override {
        json_ = c_.Render(ctx, R{region.id, region.listId, region.staticId});
    }
    void WriteJson(core::JsonWriter& w) const override { w.raw(json_); }

private:
    C c_;
    std::string json_;
};

using Maker = std::unique_ptr<Renderer> (*)(std::string_view type);

template <class T>
std::unique_ptr<Renderer> make(std::string_view) {
    return std::make_unique<T>();
}

// A region that only carries its children and buttons.
std::unique_ptr<Renderer> container(std::string_view) { return nullptr; }

// A region type whose component is not part of this server yet: the page fails
// rather than showing the region empty.
std::unique_ptr<Renderer> notAvailable(std::string_view type) {
    throw core::Error("Region component type " + std::string(type) + " is not available in this server");
}

struct Registration {
    std::string_view type;
    Maker make;
};

// Every region type, with what renders it.
constexpr Registration kComponents[] = {
    {"FORM", make<ById<region::form::Form>>},
    {"HTML_TEXT", make<ById<region::html_text::HtmlText>>},
    {"WIZARD", make<ById<region::wizard::Wizard>>},
    {"CARDS", make<ById<region::cards::Cards>>},
    {"BREADCRUMBS", make<ByList<region::breadcrumb::Breadcrumb, region::breadcrumb::Region>>},
    {"PAGE_NAV", make<ByList<region::navigation::List, region::navigation::Region>>},
    {"TABS", container},
    {"BUTTONS", container},
    {"WRAPPER", container},
    {"DATA_GRID", notAvailable},
    {"REPORT", notAvailable},
    {"TABLE", notAvailable},
    {"KANBAN", notAvailable},
    {"CALENDAR", notAvailable},
    {"CHART", notAvailable},
    {"TREE", notAvailable},
    {"TILES", notAvailable},
    {"CHAT", notAvailable},
    {"COLSTAT", notAvailable},
};

}  // namespace

std::unique_ptr<Renderer> RegionComponentFactory(std::string_view type) {
    for (const Registration& r : kComponents) {
        if (r.type == type) return r.make(type);
    }
    throw core::Error("Unknown region component type");
}

}  // namespace lumo::component
