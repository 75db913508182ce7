#pragma once
// Escaping of an inserted value for the place it lands in.

#include <string>
#include <string_view>

#include "subs/mode.hpp"

namespace lumo::subs {

// HTML text and attribute values: & ' < > " become &amp; &#39; &lt; &gt; &#34;.
std::string escapeHtml(std::string_view value);

// The inside of a JavaScript string literal of any quote kind, template literals
// included: backslash, both quotes, the back-quote, '$' (inside a template literal
// "${" would start an expression that runs), < > & (so that the value can close no
// script element and start no entity), line breaks, U+2028, U+2029 and the other
// control characters become \uXXXX. Everything else, non-ASCII text included, stays.
// No quotes are added: the developer's script supplies them.
std::string escapeJsString(std::string_view value);

// The inside of a CSS string of either quote kind. Every ASCII character other than
// letters, digits, the blank and - _ . , # % ! + = ? @ : / becomes a hexadecimal
// escape followed by a blank ("\22 "), so the value can neither end the string nor,
// where the developer left it unquoted, end a declaration or a block. Non-ASCII
// text stays.
std::string escapeCssString(std::string_view value);

// A session value inserted into a text of that mode: HTML and HTML_ATTR as HTML, HREF
// as a query component (form encoding), JS and CSS as their string contents, RAW as
// it is.
std::string escapeValue(Mode mode, std::string_view value);

}  // namespace lumo::subs
