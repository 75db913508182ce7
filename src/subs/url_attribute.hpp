#pragma once
// Where an HTML template hands an inserted value to the browser as a link: the start of
// an attribute value that the browser reads as a URL and may follow or load.

#include <optional>
#include <string>
#include <string_view>

namespace lumo::subs {

// The quote of the attribute value that `before` (the template text up to the
// insertion) opens, when it ends in one of href, src, action, formaction or
// xlink:href, '=' and the opening quote, blanks allowed around '=' and after the quote.
// '\0' stands for an unquoted value. Nothing when the insertion is not at the start of
// such a value. Attribute names are matched without regard to letter case.
std::optional<char> urlAttributeStart(std::string_view before);

// The text of an attribute value as the browser reads it: character references
// decoded (numeric ones, and the named ones that can spell a scheme: &colon; &Tab;
// &NewLine;); other text unchanged.
std::string decodeAttributeText(std::string_view text);

}  // namespace lumo::subs
