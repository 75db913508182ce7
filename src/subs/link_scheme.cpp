/*
 * Reads the lower-cased scheme of a link target as a browser would read it, and names the schemes
 * that run code or carry a whole document.
 */
#include "subs/link_scheme.hpp"

namespace lumo::subs {

std::optional<std::string> linkScheme(std::string_view target) {
    size_t i = 0;
    while (i < target.size() && static_cast<unsigned char>(target[i]) <= 0x20) ++i;
    std::string scheme;
    for (; i < target.size(); ++i) {
        const auto c = static_cast<unsigned char>(target[i]);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        // A ':' before any letter, as in ":x", gives nothing.
        if (c == ':') return scheme.empty() ? std::nullopt : std::optional<std::string>(scheme);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // The first character must be a letter; digits, '+', '-' and '.' may only follow one, so
        // "1a:" and "+x:" give nothing.
        if (!letter && !(other && !scheme.empty())) return std::nullopt;
        scheme.push_back(static_cast<char>(letter ? (c | 0x20) : c));
    }
    // Text that ends before any ':' has no scheme, so "javascript" alone gives nothing.
    return std::nullopt;
}

bool isActiveScheme(std::string_view lowerScheme) {
    return lowerScheme == "javascript" || lowerScheme == "vbscript" || lowerScheme == "data";
}

}  // namespace lumo::subs
