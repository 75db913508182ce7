#pragma once
// The syntax tree of a compiled expression. One node type with a kind keeps the
// interpreter a plain switch; the meaning of `children` depends on the kind:
//
//   Subexpression, Pipe, Or, And, Comparison   [left, right]
//   Projection, ValueProjection                [left, right]  right runs per element
//   FilterProjection                           [left, right, condition]
//   Flatten, Not, ExpressionRef                [child]
//   MultiSelectList, FunctionCall              the elements / arguments
//   MultiSelectHash                            the values; `keys` holds their names
//   Current, Field, Index, Slice, Literal      none

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jmespath/json.hpp"

namespace lumo::jmespath::detail {

struct FunctionSpec;

enum class NodeKind {
    Current,
    Field,
    Index,
    Slice,
    Literal,
    Subexpression,
    Pipe,
    Projection,
    ValueProjection,
    FilterProjection,
    Flatten,
    MultiSelectList,
    MultiSelectHash,
    Or,
    And,
    Not,
    Comparison,
    FunctionCall,
    ExpressionRef,
};

enum class Comparator { Eq, Ne, Lt, Le, Gt, Ge };

struct SliceBounds {
    std::optional<int64_t> start, stop, step;
};

struct Node {
    explicit Node(NodeKind k) : kind(k) {}

    NodeKind kind;
    std::vector<std::unique_ptr<Node>> children;
    std::string name;               // Field: the member name
    std::vector<std::string> keys;  // MultiSelectHash
    std::optional<Json> literal;    // Literal
    int64_t index = 0;              // Index
    SliceBounds slice;              // Slice
    Comparator comparator = Comparator::Eq;
    const FunctionSpec* function = nullptr;  // FunctionCall, resolved while parsing
    int depth = 1;                           // 1 + the deepest child's depth

    const Node& child(size_t i) const { return *children[i]; }
};

using NodePtr = std::unique_ptr<Node>;

}  // namespace lumo::jmespath::detail
