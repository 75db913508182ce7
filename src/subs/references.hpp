#pragma once
// Session-value references "&NAME." in a developer's text.

#include <cstddef>
#include <string_view>
#include <vector>

namespace lumo::subs {

// One reference: the bytes [begin, end) of "&NAME.", and NAME.
struct Reference {
    size_t begin;
    size_t end;
    std::string_view name;
};

// A name is one or more of A-Z, 0-9, '_' and '-'.
bool isReferenceName(std::string_view name);

// The references of a text, left to right. The name of the reference that an '&'
// begins is the text up to the next '.'; when that is no name, the next '&' is tried,
// so in "&&NAME." the second '&' begins the reference.
std::vector<Reference> findReferences(std::string_view text);

}  // namespace lumo::subs
