#pragma once
// Branches: where the browser goes next, before a page is shown ("SHOW") or after a
// submission was processed ("PROCESS"). The chosen branch becomes the response's
// `redirect`; a branch to the home page is also the page's `homePage`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "condition/condition.hpp"
#include "core/json_writer.hpp"
#include "request/request_context.hpp"

namespace lumo::branch {

using request::RequestContext;

inline constexpr std::string_view kShow = "SHOW";
inline constexpr std::string_view kProcess = "PROCESS";

struct Branch {
    std::string Link;
    std::string Type;                  // "page", "modal" or "url"
    std::string Title;                 // a modal target's page name
    std::optional<int64_t> Width;      // a modal target's width

    // As stored.
    std::string id;
    std::string branchType;            // PAGE_BY_ITEM, REDIRECT_URL, FUNCTION_RETURNING_URL
    std::string branchAction;          // an item name, a URL or a query, by type
    std::vector<std::string> actionInput;
    std::optional<int64_t> sourceID;
    std::optional<int64_t> authID;
    bool namedBinds = false;
    condition::Condition cond;

    // {"link","type"[,"title"],"width"}: title only when there is one, width always
    // (null unless the target is a modal page with a width).
    void writeJson(core::JsonWriter& w) const;
    std::string toJson() const;
};

// The branch of the current page (session value PAGE_ID) at `point` for the session
// value REQUEST: the first, by branch_seq, that its scheme allows and whose condition
// holds; nothing when none does. Throws "Unrecognized branch type" and the errors of
// the repository, the data source, the scheme and the condition.
std::optional<Branch> GetBranch(RequestContext& ctx, std::string_view point);

// A branch to the application page with the number `pageNum`, classified.
Branch GetBranchToPage(RequestContext& ctx, const std::string& pageNum);

// The link a FUNCTION_RETURNING_URL branch's query returns: one column, first row.
std::string getLinkFromFunction(RequestContext& ctx, const Branch& b);

// Classifies b.Link: an internal link ("/content/<n>", also written "/#/content/<n>" or
// "#/content/<n>") loses a leading "/#" and is "page" or, for a page whose page_mode
// is MODAL, "modal" with the page's name and width; anything else is "url".
void getLinkType(RequestContext& ctx, Branch& b);

// The number after the first "/content/"; throws "page number not found in: <link>".
int64_t extractPageNumber(std::string_view link);

}  // namespace lumo::branch
