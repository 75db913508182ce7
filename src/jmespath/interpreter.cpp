/*
 * Evaluates a parsed tree recursively: evaluate switches on each node's kind and hands the node
 * and the current value to a helper, which evaluates child nodes against that value or a part of
 * it. Cases that do not apply, such as a field of a non-object or an index past the end, give a
 * default Value, which projections read as null and drop. Projections, slices, flattening and
 * multi-selects build a fresh Json array or object and wrap it with Value::own.
 */
#include "jmespath/interpreter.hpp"

#include <vector>

#include "jmespath/error.hpp"
#include "jmespath/functions.hpp"
#include "jmespath/value_ops.hpp"

namespace lumo::jmespath::detail {

namespace {

// Null for a non-object or an absent name; a member that is found is wrapped through current.part,
// so it is taken from the value it belongs to.
Value field(const Node& node, const Value& current) {
    if (!current->is_object()) return Value();
    auto it = current->find(node.name);
    return it == current->end() ? Value() : current.part(*it);
}

Value index(const Node& node, const Value& current) {
    if (!current->is_array()) return Value();
    auto size = static_cast<int64_t>(current->size());
    // A negative index counts from the end: on a 3-element array -1 becomes 2, while -4 becomes -1
    // and falls through to null rather than an error.
    int64_t i = node.index < 0 ? node.index + size : node.index;
    if (i < 0 || i >= size) return Value();
    return current.part((*current)[static_cast<size_t>(i)]);
}

// Clamps a slice bound into the array the way a negative or oversized bound reads:
// counted from the end, then kept within the positions the step can visit.
int64_t sliceBound(int64_t bound, int64_t size, int64_t step) {
    // With size 5, bound -2 becomes 3; bound -7 becomes -2, which clamps to 0 for a forward step
    // or to -1 for a backward one, so a backward stop still includes index 0.
    if (bound < 0) {
        bound += size;
        if (bound < 0) return step < 0 ? -1 : 0;
        return bound;
    }
    // A bound of 9 on size 5 becomes 5 as a forward stop, or 4 so a backward slice starts at the
    // last element.
    if (bound >= size) return step < 0 ? size - 1 : size;
    return bound;
}

// Omitted bounds default to the whole array in the step's direction; the parser rejects step 0.
// Trace [::-2] on size 5: start 4, stop -1, giving elements 4, 2, 0.
Value slice(const Node& node, const Value& current) {
    if (!current->is_array()) return Value();
    const SliceBounds& b = node.slice;
    auto size = static_cast<int64_t>(current->size());
    int64_t step = b.step.value_or(1);
    int64_t start = b.start ? sliceBound(*b.start, size, step) : (step < 0 ? size - 1 : 0);
    int64_t stop = b.stop ? sliceBound(*b.stop, size, step) : (step < 0 ? -1 : size);
    Json out = Json::array();
    for (int64_t i = start; step > 0 ? i < stop : i > stop;) {
        out.push_back((*current)[static_cast<size_t>(i)]);
        // Compared before stepping so that a huge step cannot overflow.
        if (step > 0 ? step >= stop - i : step <= stop - i) break;
        i += step;
    }
    return Value::own(std::move(out));
}

// Appends `right` evaluated on `element` unless that gives null: projections drop
// the elements the rest of the expression does not match.
void project(Json& out, const Node& right, const Value& element) {
    // For a bare projection such as a[*] the parser puts a Current node on the right, so each
    // element itself is appended unless it is null.
    Value result = evaluate(right, element);
    if (!result->is_null()) out.push_back(std::move(result).release());
}

Value arrayProjection(const Node& node, const Value& current) {
    Value base = evaluate(node.child(0), current);
    // A non-array base gives null, not an empty array; an empty array gives [].
    if (!base->is_array()) return Value();
    Json out = Json::array();
    for (const Json& element : *base) project(out, node.child(1), base.part(element));
    return Value::own(std::move(out));
}

Value valueProjection(const Node& node, const Value& current) {
    Value base = evaluate(node.child(0), current);
    // Iterating an object yields its member values, in document order since Json keeps that order.
    if (!base->is_object()) return Value();
    Json out = Json::array();
    for (const Json& member : *base) project(out, node.child(1), base.part(member));
    return Value::own(std::move(out));
}

Value filterProjection(const Node& node, const Value& current) {
    Value base = evaluate(node.child(0), current);
    if (!base->is_array()) return Value();
    Json out = Json::array();
    for (const Json& element : *base) {
        Value candidate = base.part(element);
        // child(2) is the condition, tested on each element; child(1) is the right side, applied
        // only to elements whose condition is truthy.
        if (isTruthy(*evaluate(node.child(2), candidate))) project(out, node.child(1), candidate);
    }
    return Value::own(std::move(out));
}

// One level of nesting removed: elements that are arrays contribute their elements.
Value flatten(const Node& node, const Value& current) {
    Value base = evaluate(node.child(0), current);
    if (!base->is_array()) return Value();
    Json out = Json::array();
    for (const Json& element : *base) {
        if (!element.is_array()) {
            out.push_back(element);
            continue;
        }
        for (const Json& inner : element) out.push_back(inner);
    }
    return Value::own(std::move(out));
}

Value multiSelectList(const Node& node, const Value& current) {
    // A null current value gives null; otherwise every child result is kept, nulls included, so
    // [a,b] on {"a":1} gives [1,null].
    if (current->is_null()) return Value();
    Json out = Json::array();
    for (const auto& element : node.children) out.push_back(std::move(evaluate(*element, current)).release());
    return Value::own(std::move(out));
}

Value multiSelectHash(const Node& node, const Value& current) {
    if (current->is_null()) return Value();
    Json out = Json::object();
    for (size_t i = 0; i < node.children.size(); ++i) {
        // keys[i] pairs with child i, as the parser fills both in order; a repeated key ends up
        // with the value of its last expression.
        out[node.keys[i]] = std::move(evaluate(node.child(i), current)).release();
    }
    return Value::own(std::move(out));
}

Value orElse(const Node& node, const Value& current) {
    Value left = evaluate(node.child(0), current);
    // Returns the left value itself, not a boolean, and evaluates the right side only when the
    // left is falsy.
    return isTruthy(*left) ? left : evaluate(node.child(1), current);
}

Value andThen(const Node& node, const Value& current) {
    Value left = evaluate(node.child(0), current);
    return isTruthy(*left) ? evaluate(node.child(1), current) : left;
}

Value comparison(const Node& node, const Value& current) {
    Value left = evaluate(node.child(0), current);
    Value right = evaluate(node.child(1), current);
    auto result = compare(*left, *right, node.comparator);
    // Both sides are always evaluated; when compare gives no result the comparison yields null
    // rather than false.
    return result ? Value::boolean(*result) : Value();
}

Value functionCall(const Node& node, const Value& current) {
    std::vector<Argument> arguments;
    arguments.reserve(node.children.size());
    for (const auto& argument : node.children) {
        // An &expression argument is passed unevaluated, as a pointer to its subtree with an empty
        // Value, so the function body can evaluate it itself; other arguments are evaluated first,
        // left to right.
        if (argument->kind == NodeKind::ExpressionRef) {
            arguments.push_back(Argument{Value(), &argument->child(0)});
        } else {
            arguments.push_back(Argument{evaluate(*argument, current), nullptr});
        }
    }
    // node.function was resolved by the parser, so no name lookup happens here.
    return callFunction(*node.function, arguments);
}

}  // namespace

Value evaluate(const Node& node, const Value& current) {
    switch (node.kind) {
        case NodeKind::Current: return current;
        case NodeKind::Field: return field(node, current);
        case NodeKind::Index: return index(node, current);
        case NodeKind::Slice: return slice(node, current);
        case NodeKind::Literal: return Value::borrow(*node.literal);
        case NodeKind::Subexpression:
        // Both kinds evaluate the right side on the left's result; they differ only in how tightly
        // the parser binds them.
        case NodeKind::Pipe: return evaluate(node.child(1), evaluate(node.child(0), current));
        case NodeKind::Projection: return arrayProjection(node, current);
        case NodeKind::ValueProjection: return valueProjection(node, current);
        case NodeKind::FilterProjection: return filterProjection(node, current);
        case NodeKind::Flatten: return flatten(node, current);
        case NodeKind::MultiSelectList: return multiSelectList(node, current);
        case NodeKind::MultiSelectHash: return multiSelectHash(node, current);
        case NodeKind::Or: return orElse(node, current);
        case NodeKind::And: return andThen(node, current);
        // Always gives a boolean, unlike Or and And.
        case NodeKind::Not: return Value::boolean(!isTruthy(*evaluate(node.child(0), current)));
        case NodeKind::Comparison: return comparison(node, current);
        case NodeKind::FunctionCall: return functionCall(node, current);
        case NodeKind::ExpressionRef: break;
    }
    // Reached only for & outside a direct function argument, since functionCall takes those before
    // they are evaluated.
    throw Error(ErrorKind::InvalidType, "an &expression can only be a function argument");
}

}  // namespace lumo::jmespath::detail
