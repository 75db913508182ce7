#pragma once
// What the page asks of every region component: render yourself for this region,
// then write yourself as the region's `data`.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_writer.hpp"
#include "request/request_context.hpp"

namespace lumo::component {

using request::RequestContext;

// The region a component renders, as the page has already read it: components that
// need no more than this read nothing of their region row again.
struct RegionRef {
    std::string id{};  // UUID text
    std::optional<std::string> staticId{};
    std::optional<int64_t> listId{};
};

class Renderer {
public:
    virtual ~Renderer() = default;
    // Reads the component's settings and data. Every error ends the page.
    virtual void Render(RequestContext& ctx, const RegionRef& region) = 0;
    // The component's JSON object.
    virtual void WriteJson(core::JsonWriter& w) const = 0;
};

}  // namespace lumo::component
