#pragma once
// Filling a developer's template with session values and column values in one pass.
//
// Both kinds of insertion are found in the template as written and the template is
// read once, so an inserted value is never read again: a value holding "&SESSION."
// or "#COLUMN#" is inserted as those characters and never resolved.

#include <string>
#include <string_view>

#include "session/session.hpp"
#include "subs/mode.hpp"
#include "subs/placeholders.hpp"

namespace lumo::subs {

struct Insertions {
    const session::Session* session = nullptr;  // resolves "&NAME." references when given
    const RowColumns* row = nullptr;            // fills column placeholders when given
    const PlaceholderPattern* pattern = nullptr;
};

// Escaping of each inserted value by the mode and its place:
// - RAW: as it is; HTML, HTML_ATTR: HTML text; JS, CSS: string contents.
// - HTML, HTML_ATTR: a value at the start of a link attribute (href, src, action,
//   formaction, xlink:href) that makes the link one whose scheme runs code
//   (javascript:, vbscript:, data:) as the browser reads it is inserted as
//   kNeutralLink instead: values come from requests and data, and such a link would
//   run or show whatever they hold.
// - HREF (the template is one link target):
//   - when the developer's text before the first insertion already names a scheme
//     that runs code (javascript:, vbscript:, data:), every value is escaped as
//     JavaScript string contents with '%' escaped too, because the browser decodes
//     percent escapes before it runs such a link;
//   - otherwise session values are form-encoded (as a query component), and column
//     values are form-encoded after a '?' of the template and inserted as they are
//     before it, so that a column may hold a whole address;
//   - when the developer's text before the first insertion names no scheme and the
//     result begins with a scheme that runs code, the result is kNeutralLink: such a
//     link came from data or a request.
std::string expandTemplate(std::string_view tmpl, Mode mode, const Insertions& with);

}  // namespace lumo::subs
