#pragma once
// The scheme of a link target as a browser reads it, and the schemes that run code
// or carry a whole document instead of leading somewhere.

#include <optional>
#include <string>
#include <string_view>

namespace lumo::subs {

// What a link that must not run is turned into: a link to the current page's top,
// which does nothing harmful when followed.
inline constexpr std::string_view kNeutralLink = "#";

// The lower-case scheme a browser would read from `target`: leading blanks and control
// characters skipped, tabs and line breaks anywhere ignored, then a letter followed by
// letters, digits, '+', '-' or '.', ended by ':'. Nothing when there is no scheme.
std::optional<std::string> linkScheme(std::string_view target);

// javascript:, vbscript: and data: targets.
bool isActiveScheme(std::string_view lowerScheme);

}  // namespace lumo::subs
