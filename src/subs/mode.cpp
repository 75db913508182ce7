/*
 * Maps a mode's written name to Mode by exact, case-sensitive comparison, and tells which modes
 * rewrite links.
 */
#include "subs/mode.hpp"

namespace lumo::subs {

Mode parseMode(std::string_view name) {
    if (name == "HTML") return Mode::HTML;
    if (name == "HTML_ATTR") return Mode::HTML_ATTR;
    if (name == "HREF") return Mode::HREF;
    if (name == "JS") return Mode::JS;
    if (name == "CSS") return Mode::CSS;
    return Mode::RAW;
}

bool rewritesLinks(Mode mode) {
    // RAW and HTML_ATTR are left out.
    return mode == Mode::HTML || mode == Mode::HREF || mode == Mode::JS || mode == Mode::CSS;
}

}  // namespace lumo::subs
