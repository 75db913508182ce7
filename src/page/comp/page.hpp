#pragma once
// The page as the browser front-end draws it: name and layout, navigation, the region
// trees of the five positions, dynamic actions, hidden items and the values of the
// page items.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "da/da.hpp"
#include "list/list.hpp"
#include "region/region.hpp"
#include "request/request_context.hpp"

namespace lumo::page::comp {

using request::RequestContext;

struct Page {
    std::optional<std::string> Name{};    // "RAW"
    std::optional<std::string> Layout{};  // page_mode
    std::string AppName{};                // "RAW"
    // Current values of the items the user may see, and checksums of the protected
    // ones among them.
    std::map<std::string, std::string> Items{};
    std::map<std::string, std::string> CS{};
    // Entries of the navigation lists; nullopt (written as null) when there is none.
    std::optional<std::vector<list::ListItem>> NavMenu{};
    std::optional<std::vector<list::ListItem>> NavBar{};
    std::vector<region::Region> Left{}, Top{}, Body{}, Footer{}, Right{};
    std::vector<std::string> Scripts{};
    std::vector<std::string> CSS{};
    std::vector<da::DynamicEvent> Actions{};
    std::optional<std::vector<std::string>> Hidden{};
    // The branch to the home page as JSON, which the show-page request adds.
    std::optional<std::string> HomePage{};
    std::string Version{};

    std::string id{};
    std::optional<int32_t> number{};
};

// {"name","layout","appName","items","cs","navMenu":{"items"},"navBar":{"items"},
//  "left"?,"top"?,"body"?,"footer"?,"right"?,"scripts"?,"css"?,"dynamicActions"?,
//  "hidden","homePage","version"}
void WriteJson(core::JsonWriter& w, const Page& page);
std::string ToJson(const Page& page);

// The page `pageId` for the request's user, after the page's authorization, branches
// and processes have run. Every error ends it and nothing of the page is returned.
Page RenderPage(RequestContext& ctx, const std::string& pageId);

}  // namespace lumo::page::comp
