/*
 * Finds internal page links and download links with two fixed RE2 patterns. findLinks scans the
 * whole text once per pattern and returns byte ranges. containsDownloadLink only asks whether the
 * download pattern matches anywhere.
 */
#include "subs/links.hpp"

#include <re2/re2.h>

namespace lumo::subs {

namespace {

// `\b` is an ASCII word boundary, `\p{L}` any letter, `\s` ASCII white space.
const RE2& pageLinkPattern() {
    static const RE2 re(R"(/content/\d*/?\?\b([-\p{L}\s0-9()@:%_\+,.~#?&//=\\]*))");
    return re;
}

const RE2& downloadLinkPattern() {
    static const RE2 re(R"(/lumo/download\?\b([-\p{L}\s0-9()@:%_\+,.~#?&//=\\]*))");
    return re;
}

void appendMatches(const RE2& re, LinkKind kind, std::string_view text, std::vector<Link>& out) {
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece match;
    size_t pos = 0;
    // Each search resumes at the previous match's end, so matches never overlap. Stepping one byte
    // past an empty match keeps the loop from matching the same spot forever.
    while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
        const size_t begin = static_cast<size_t>(match.data() - text.data());
        const size_t end = begin + match.size();
        out.push_back({kind, begin, end});
        pos = end > begin ? end : end + 1;
    }
}

}  // namespace

std::vector<Link> findLinks(std::string_view text) {
    std::vector<Link> links;
    appendMatches(pageLinkPattern(), LinkKind::LINK, text, links);
    appendMatches(downloadLinkPattern(), LinkKind::DOWNLOAD, text, links);
    return links;
}

bool containsDownloadLink(std::string_view text) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), downloadLinkPattern());
}

}  // namespace lumo::subs
