#pragma once
// The signed text of a link to a protected page. The signer (when a link is written)
// and the checker (when the link is followed) build it from the same pieces:
// "page=<number>" for a page view, then each parameter as its name and value,
// re-encoded as query components and joined by "=", in the link's order, all joined
// by "&". Re-encoding makes the text unambiguous: "a=1%26b" and "a=1&b" differ.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumo::cs {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;  // decoded names and values

std::string protectedLinkText(const std::optional<std::string>& pageNum, const QueryPairs& params);

}  // namespace lumo::cs
