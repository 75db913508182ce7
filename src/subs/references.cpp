#include "subs/references.hpp"

#include <algorithm>

namespace lumo::subs {

namespace {

bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

}  // namespace

bool isReferenceName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), isNameChar);
}

std::vector<Reference> findReferences(std::string_view text) {
    std::vector<Reference> refs;
    size_t dot = 0;
    bool dotKnown = false;
    for (size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
        if (!dotKnown || dot < amp) {
            dot = text.find('.', amp + 1);
            dotKnown = true;
            if (dot == std::string_view::npos) break;
        }
        // Checking stops at the first character that is no name character; that is
        // at the latest the next '&', so every byte is looked at about once.
        const size_t nameBegin = amp + 1;
        size_t i = nameBegin;
        while (i < dot && isNameChar(text[i])) ++i;
        if (i == dot && dot > nameBegin) {
            refs.push_back({amp, dot + 1, text.substr(nameBegin, dot - nameBegin)});
            amp = dot;  // no reference begins inside this one
        }
    }
    return refs;
}

}  // namespace lumo::subs
