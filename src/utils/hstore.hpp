#pragma once

#include <string>

#include "utils/text_map.hpp"

namespace lumo::utils {

// The hstore text literal of the pairs, for binding as a statement parameter:
// "k1"=>"v1", "k2"=>"v2". Keys and values are always quoted, with `"` and `\`
// escaped by a backslash; no value is NULL. An empty table gives the empty text.
std::string MapToHstore(const TextMap& pairs);

}  // namespace lumo::utils
