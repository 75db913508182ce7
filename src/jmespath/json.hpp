#pragma once
// The JSON value type the evaluator works on. Objects keep their members in document
// order, so `keys`, `values` and projections over an object list members the way the
// document wrote them. Only declarations here: the full nlohmann header stays in the
// translation units that need it.

#include <nlohmann/json_fwd.hpp>

namespace lumo::jmespath {

using Json = nlohmann::ordered_json;

// How deep JSON values (documents and literals) and expressions may nest. Both the
// parser and the evaluator recurse along that depth; the limits keep a hostile input
// from exhausting the stack.
inline constexpr int kMaxValueDepth = 512;
inline constexpr int kMaxExpressionDepth = 256;

}  // namespace lumo::jmespath
