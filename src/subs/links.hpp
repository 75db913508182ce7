#pragma once
// Internal links found in a text: links to application pages ("/content/<page>?…")
// and to the download endpoint ("/lumo/download?…").
//
// A link runs from its path up to the first character outside its character set
// (letters of any script, digits, white space and ( ) @ : % _ + , . ~ # ? & / = \ -),
// so quotes, '<', '>', ';' and brackets end it. Its query must begin with an ASCII
// letter, digit or '_'.

#include <cstddef>
#include <string_view>
#include <vector>

namespace lumo::subs {

enum class LinkKind {
    LINK,      // a page of the application
    DOWNLOAD,  // the download endpoint
    UNDEF,     // decided by the URL: DOWNLOAD when it holds a download link
};

struct Link {
    LinkKind kind;
    size_t begin;  // byte offsets in the text, end exclusive
    size_t end;
};

// All page links left to right, then all download links left to right.
std::vector<Link> findLinks(std::string_view text);

// True when a download link occurs anywhere in the text.
bool containsDownloadLink(std::string_view text);

}  // namespace lumo::subs
