#pragma once

#include <algorithm>
#include <initializer_list>

namespace lumo::utils {

// The largest of the numbers; the type's zero for none.
template <class T>
T Max(std::initializer_list<T> numbers) {
    return numbers.size() == 0 ? T{} : std::max(numbers);
}

}  // namespace lumo::utils
