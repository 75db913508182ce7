// Which region types have a component.
#include <gtest/gtest.h>

#include <string>

#include "component/factory.hpp"
#include "core/error.hpp"

namespace lumo::component {
namespace {

// "component", "container", or the error the type gives.
std::string kindOf(const std::string& type) {
    // RegionComponentFactory's result is tested as a boolean: a truthy one counts as a component,
    // a falsy one as a container. Unavailable and unknown types throw core::Error, and its message
    // is returned so the table compares errors as plain strings.
    try {
        return RegionComponentFactory(type) ? "component" : "container";
    } catch (const core::Error& e) {
        return e.what();
    }
}

// Covers each outcome: types with a component, containers without one, known types refused with a
// message naming them, and unknown names. "form" and "FORM " show the match is exact and
// case-sensitive, with no trimming.
TEST(RegionComponentFactory, EveryType) {
    const struct {
        const char* type;
        std::string kind;
    } cases[] = {
        {"FORM", "component"},
        {"HTML_TEXT", "component"},
        {"WIZARD", "component"},
        {"CARDS", "component"},
        {"BREADCRUMBS", "component"},
        {"PAGE_NAV", "component"},
        {"TABS", "container"},
        {"BUTTONS", "container"},
        {"WRAPPER", "container"},
        {"DATA_GRID", "Region component type DATA_GRID is not available in this server"},
        {"REPORT", "Region component type REPORT is not available in this server"},
        {"TABLE", "Region component type TABLE is not available in this server"},
        {"KANBAN", "Region component type KANBAN is not available in this server"},
        {"CALENDAR", "Region component type CALENDAR is not available in this server"},
        {"CHART", "Region component type CHART is not available in this server"},
        {"TREE", "Region component type TREE is not available in this server"},
        {"TILES", "Region component type TILES is not available in this server"},
        {"CHAT", "Region component type CHAT is not available in this server"},
        {"COLSTAT", "Region component type COLSTAT is not available in this server"},
        {"form", "Unknown region component type"},
        {"FORM ", "Unknown region component type"},
        {"", "Unknown region component type"},
        {"SPREADSHEET", "Unknown region component type"},
    };
    // Streaming c.type names the failing type in the assertion output.
    for (const auto& c : cases) EXPECT_EQ(kindOf(c.type), c.kind) << c.type;
}

}  // namespace
}  // namespace lumo::component
