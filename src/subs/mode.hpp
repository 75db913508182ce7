#pragma once
// Where a substituted text will be used. The place decides how inserted values are
// escaped and whether internal links in the text are rewritten.

#include <string_view>

namespace lumo::subs {

enum class Mode {
    RAW,        // values as they are; links untouched
    HTML,       // HTML text; quoted links rewritten
    HTML_ATTR,  // one HTML attribute value; links untouched
    HREF,       // one link target; values form-encoded; the link itself rewritten
    JS,         // script; values escaped for a JavaScript string; quoted links rewritten
    CSS,        // style sheet; values escaped for a CSS string; quoted links rewritten
};

// The mode named by its text ("RAW", "HTML", "HTML_ATTR", "HREF", "JS", "CSS"). Any
// other text inserts values unescaped and rewrites nothing, which is RAW.
Mode parseMode(std::string_view name);

// True for the modes whose texts get their internal links rewritten.
bool rewritesLinks(Mode mode);

}  // namespace lumo::subs
