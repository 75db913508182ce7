#pragma once
// The component of each region type.

#include <memory>
#include <string_view>

#include "component/renderer.hpp"

namespace lumo::component {

// A new component for the region type `type`. Containers ("TABS", "BUTTONS",
// "WRAPPER") have none: nullptr. A type that names no component throws core::Error
// "Unknown region component type"; a known type whose component this server does
// not have yet throws an error naming the type.
std::unique_ptr<Renderer> RegionComponentFactory(std::string_view type);

}  // namespace lumo::component
