/*
 * Builds a syntax tree with a Pratt parser. Parser tokenizes the whole text up front;
 * expression(power) turns one token into a prefix node, then folds later tokens in as infix
 * operators while their binding power exceeds `power`. Projections parse a right-hand side that
 * ends at the first token weaker than kProjectionStop. makeNode records each node's depth and
 * NestingGuard counts the parser's recursion, both capped at kMaxExpressionDepth. Function names
 * are resolved while parsing, so FunctionCall nodes carry their FunctionSpec.
 */
#include "jmespath/parser.hpp"

#include <algorithm>
#include <array>

#include "jmespath/error.hpp"
#include "jmespath/functions.hpp"
#include "jmespath/lexer.hpp"

namespace lumo::jmespath::detail {

namespace {

// How strongly a token binds to the expression on its left. Tokens below
// kProjectionStop end the right-hand side of a projection.
int bindingPower(TokenType type) {
    // Example a || b && c: after a, Or (2) beats 0, and its right operand is parsed at power 2,
    // where And (3) still binds, giving a || (b && c). Comparisons at 5 bind tighter than both.
    switch (type) {
        case TokenType::Pipe: return 1;
        case TokenType::Or: return 2;
        case TokenType::And: return 3;
        case TokenType::Eq:
        case TokenType::Ne:
        case TokenType::Lt:
        case TokenType::Le:
        case TokenType::Gt:
        case TokenType::Ge: return 5;
        // Flatten sits below kProjectionStop, so in a[*].b[] the projection ends before '[]',
        // which then flattens the whole projection's result.
        case TokenType::Flatten: return 9;
        case TokenType::Star: return 20;
        case TokenType::Filter: return 21;
        case TokenType::Dot: return 40;
        case TokenType::Not: return 45;
        case TokenType::LBrace: return 50;
        case TokenType::LBracket: return 55;
        case TokenType::LParen: return 60;
        default: return 0;
    }
}

// Pipe, Or, And, comparisons and Flatten fall below this and end a projection's right side; Star
// and everything tighter continue it.
constexpr int kProjectionStop = 10;

Comparator comparatorOf(TokenType type) {
    switch (type) {
        case TokenType::Ne: return Comparator::Ne;
        case TokenType::Lt: return Comparator::Lt;
        case TokenType::Le: return Comparator::Le;
        case TokenType::Gt: return Comparator::Gt;
        case TokenType::Ge: return Comparator::Ge;
        // Only called for comparator tokens, so the default covers Eq.
        default: return Comparator::Eq;
    }
}

// Relies on the comparators being the only tokens of power 5.
bool isComparator(TokenType type) { return bindingPower(type) == 5; }

[[noreturn]] void failAt(const Token& token, std::string_view what) {
    throw Error(ErrorKind::Syntax, std::string(what) + " at position " + std::to_string(token.position));
}

[[noreturn]] void unexpected(const Token& token) { failAt(token, "unexpected " + describe(token)); }

NodePtr makeNode(NodeKind kind, std::vector<NodePtr> children = {}) {
    auto node = std::make_unique<Node>(kind);
    // A node's depth is one more than its deepest child's; the check runs before the node takes
    // the children, so a too-deep tree fails as it is built.
    for (const auto& c : children) node->depth = std::max(node->depth, c->depth + 1);
    if (node->depth > kMaxExpressionDepth) {
        throw Error(ErrorKind::Syntax, "expression nests deeper than " + std::to_string(kMaxExpressionDepth) + " levels");
    }
    node->children = std::move(children);
    return node;
}

NodePtr makeNode(NodeKind kind, NodePtr a, NodePtr b) {
    std::vector<NodePtr> children;
    children.reserve(2);
    children.push_back(std::move(a));
    children.push_back(std::move(b));
    return makeNode(kind, std::move(children));
}

NodePtr makeNode(NodeKind kind, NodePtr child) {
    std::vector<NodePtr> children;
    children.reserve(1);
    children.push_back(std::move(child));
    return makeNode(kind, std::move(children));
}

// `@.x` is `x`: dropping the current-node step saves a visit per evaluation.
NodePtr makeSubexpression(NodePtr left, NodePtr right) {
    // The left Current node is dropped, so [0] at the start of an expression becomes a bare Index
    // node.
    if (left->kind == NodeKind::Current) return right;
    return makeNode(NodeKind::Subexpression, std::move(left), std::move(right));
}

class Parser {
public:
    // Tokenizing finishes before any parsing, so lexical errors are reported before grammar
    // errors.
    explicit Parser(std::string_view text) : tokens_(tokenize(text)) {}

    NodePtr run() {
        NodePtr root = expression(0);
        // Catches leftovers such as the second name in "a b".
        if (current().type != TokenType::End) unexpected(current());
        return root;
    }

private:
    // Counts the parser's own recursion, which parentheses and prefix operators
    // deepen without adding tree nodes.
    class NestingGuard {
    public:
        NestingGuard(int& nesting, const Token& at) : nesting_(nesting) {
            // Parentheses and prefix operators recurse without adding nodes, so makeNode's depth
            // check alone would not bound the stack.
            if (++nesting_ > kMaxExpressionDepth) {
                failAt(at, "expression nests deeper than " + std::to_string(kMaxExpressionDepth) + " levels");
            }
        }
        ~NestingGuard() { --nesting_; }
        NestingGuard(const NestingGuard&) = delete;
        NestingGuard& operator=(const NestingGuard&) = delete;

    private:
        int& nesting_;
    };

    const Token& current() const { return tokens_[index_]; }
    // Clamped to the last token, which is always End.
    const Token& lookahead(size_t n) const { return tokens_[std::min(index_ + n, tokens_.size() - 1)]; }

    // The current token; moves on unless it is the end.
    Token& take() {
        Token& t = tokens_[index_];
        // Stays on End, so repeated takes keep returning End and the parser never indexes past the
        // vector.
        if (index_ + 1 < tokens_.size()) ++index_;
        return t;
    }

    void expect(TokenType type) {
        if (current().type != type) unexpected(current());
        take();
    }

    NodePtr expression(int power) {
        NestingGuard guard(nesting_, current());
        NodePtr left = prefix(take());
        while (power < bindingPower(current().type)) left = infix(take(), std::move(left));
        return left;
    }

    // A token at the start of an expression.
    NodePtr prefix(Token& token) {
        switch (token.type) {
            case TokenType::Literal: return literal(token);
            case TokenType::UnquotedIdentifier: return field(token);
            case TokenType::QuotedIdentifier: return quotedField(token);
            case TokenType::Current: return makeNode(NodeKind::Current);
            // A leading '*', '[]' or '[?' projects over the current node.
            case TokenType::Star: return valueProjection(makeNode(NodeKind::Current));
            case TokenType::Flatten: return flattenProjection(makeNode(NodeKind::Current));
            case TokenType::Filter: return filterProjection(makeNode(NodeKind::Current));
            case TokenType::LBracket: return bracketPrefix();
            case TokenType::LBrace: return multiSelectHash();
            case TokenType::LParen: return parenthesized();
            // The operand is parsed at power 45, above comparisons, so !a == b compares !a with b.
            case TokenType::Not: return makeNode(NodeKind::Not, expression(bindingPower(TokenType::Not)));
            // Parsed at power 0, so the reference takes everything up to a ',' or ')'.
            case TokenType::ExpressionRef: return makeNode(NodeKind::ExpressionRef, expression(0));
            default: unexpected(token);
        }
    }

    // A token that continues the expression `left`.
    NodePtr infix(Token& token, NodePtr left) {
        switch (token.type) {
            case TokenType::Dot: return dot(std::move(left));
            case TokenType::Pipe: return binary(NodeKind::Pipe, token, std::move(left));
            case TokenType::Or: return binary(NodeKind::Or, token, std::move(left));
            case TokenType::And: return binary(NodeKind::And, token, std::move(left));
            case TokenType::Flatten: return flattenProjection(std::move(left));
            case TokenType::Filter: return filterProjection(std::move(left));
            case TokenType::LBracket: return bracketInfix(std::move(left));
            case TokenType::LParen: return functionCall(std::move(left));
            default: break;
        }
        // Comparators share one path and differ only in the comparator stored on the node.
        if (isComparator(token.type)) {
            NodePtr node = binary(NodeKind::Comparison, token, std::move(left));
            node->comparator = comparatorOf(token.type);
            return node;
        }
        unexpected(token);
    }

    NodePtr binary(NodeKind kind, const Token& token, NodePtr left) {
        // The right operand is parsed at the operator's own power, so a || b || c becomes (a || b)
        // || c.
        NodePtr right = expression(bindingPower(token.type));
        return makeNode(kind, std::move(left), std::move(right));
    }

    NodePtr literal(Token& token) {
        NodePtr node = makeNode(NodeKind::Literal);
        // Moving out is possible because each token is consumed once.
        node->literal = std::move(token.literal);
        return node;
    }

    NodePtr field(Token& token) {
        NodePtr node = makeNode(NodeKind::Field);
        node->name = std::move(token.text);
        return node;
    }

    NodePtr quotedField(Token& token) {
        // Rejects "f"(x): only an unquoted name can call a function.
        if (current().type == TokenType::LParen) failAt(token, "a quoted identifier cannot name a function");
        return field(token);
    }

    NodePtr parenthesized() {
        // No node for the parentheses themselves; only NestingGuard counts them.
        NodePtr inner = expression(0);
        expect(TokenType::RParen);
        return inner;
    }

    // What follows a projection: nothing (the elements themselves), an index or
    // filter, or a dotted step.
    NodePtr projectionRight(int power) {
        TokenType type = current().type;
        // A weaker token such as '|' or the end leaves the projection with a Current right side,
        // meaning the elements themselves.
        if (bindingPower(type) < kProjectionStop) return makeNode(NodeKind::Current);
        if (type == TokenType::LBracket || type == TokenType::Filter) return expression(power);
        if (type == TokenType::Dot) {
            take();
            return dotRight(power);
        }
        // Tokens of power 10 or more that cannot follow a projection, such as '{' or '(', are
        // errors.
        unexpected(current());
    }

    // What may follow a '.': a name, '*', a multi-select list or hash, a function call.
    NodePtr dotRight(int power) {
        switch (current().type) {
            case TokenType::UnquotedIdentifier:
            case TokenType::QuotedIdentifier:
            // Parsed through expression so tighter tokens attach to the step, as in a.b[0].
            case TokenType::Star: return expression(power);
            // After a dot, '[' opens a multi-select list, so a.[b, c] is a list, not an index.
            case TokenType::LBracket: take(); return multiSelectList();
            case TokenType::LBrace: take(); return multiSelectHash();
            default: unexpected(current());
        }
    }

    NodePtr dot(NodePtr left) {
        int power = bindingPower(TokenType::Dot);
        // ".*" projects over the values of the object on the left.
        if (current().type == TokenType::Star) {
            take();
            return makeNode(NodeKind::ValueProjection, std::move(left), projectionRight(power));
        }
        return makeSubexpression(std::move(left), dotRight(power));
    }

    // '*' has been taken: project over the values of an object.
    NodePtr valueProjection(NodePtr left) {
        return makeNode(NodeKind::ValueProjection, std::move(left), projectionRight(bindingPower(TokenType::Star)));
    }

    NodePtr flattenProjection(NodePtr left) {
        NodePtr flat = makeNode(NodeKind::Flatten, std::move(left));
        // The Flatten node becomes the projection's base, so in a[].b, b applies to each element
        // of the flattened a.
        return makeNode(NodeKind::Projection, std::move(flat), projectionRight(bindingPower(TokenType::Flatten)));
    }

    // '[?' has been taken.
    NodePtr filterProjection(NodePtr left) {
        // The condition ends at ']'; children go in the order left, right, condition, which the
        // interpreter reads as child(2) for the condition.
        NodePtr condition = expression(0);
        expect(TokenType::RBracket);
        NodePtr right = projectionRight(bindingPower(TokenType::Filter));
        std::vector<NodePtr> children;
        children.reserve(3);
        children.push_back(std::move(left));
        children.push_back(std::move(right));
        children.push_back(std::move(condition));
        return makeNode(NodeKind::FilterProjection, std::move(children));
    }

    // '[' has been taken at the start of an expression: an index, a slice, '[*]' or
    // a multi-select list.
    NodePtr bracketPrefix() {
        TokenType type = current().type;
        if (type == TokenType::Number || type == TokenType::Colon) {
            return indexOrSlice(makeNode(NodeKind::Current));
        }
        // '[*]' needs the lookahead because '[*, a]' is a multi-select list starting with a '*'
        // expression.
        if (type == TokenType::Star && lookahead(1).type == TokenType::RBracket) {
            take();
            take();
            return arrayProjection(makeNode(NodeKind::Current));
        }
        return multiSelectList();
    }

    // '[' has been taken after `left`: an index, a slice or '[*]'.
    NodePtr bracketInfix(NodePtr left) {
        TokenType type = current().type;
        if (type == TokenType::Number || type == TokenType::Colon) return indexOrSlice(std::move(left));
        // After an expression only an index, a slice or '[*]' may follow, so a[b] is an error.
        expect(TokenType::Star);
        expect(TokenType::RBracket);
        return arrayProjection(std::move(left));
    }

    NodePtr arrayProjection(NodePtr left) {
        return makeNode(NodeKind::Projection, std::move(left), projectionRight(bindingPower(TokenType::Star)));
    }

    // A slice projects what follows over its elements; an index does not.
    NodePtr indexOrSlice(NodePtr left) {
        // A colon as the first or second token marks a slice, as in [:2] or [1:]; a[1:3].b becomes
        // a projection of b over a sliced by 1:3.
        if (current().type == TokenType::Colon || lookahead(1).type == TokenType::Colon) {
            NodePtr sliced = makeSubexpression(std::move(left), slice());
            return arrayProjection(std::move(sliced));
        }
        NodePtr index = makeNode(NodeKind::Index);
        index->index = take().number;
        expect(TokenType::RBracket);
        return makeSubexpression(std::move(left), std::move(index));
    }

    NodePtr slice() {
        std::array<std::optional<int64_t>, 3> parts;
        size_t part = 0;
        // Reaching End here fails on the next take, since End is neither a colon nor a number.
        while (current().type != TokenType::RBracket) {
            const Token& token = take();
            // Up to two colons switch parts; each part takes at most one number, so [1:2:3:] and
            // [1 2] fail.
            if (token.type == TokenType::Colon && part < 2) {
                ++part;
            } else if (token.type == TokenType::Number && !parts[part]) {
                parts[part] = token.number;
            } else {
                unexpected(token);
            }
        }
        take();
        // Comparing an optional with 0 is true only when a step was written and is zero.
        if (parts[2] == 0) throw Error(ErrorKind::InvalidValue, "slice step cannot be 0");
        NodePtr node = makeNode(NodeKind::Slice);
        node->slice = SliceBounds{parts[0], parts[1], parts[2]};
        return node;
    }

    // '[' has been taken: expressions separated by commas, then ']'.
    NodePtr multiSelectList() {
        std::vector<NodePtr> elements;
        while (true) {
            // At least one element: an empty "[]" lexes as Flatten and never reaches here.
            elements.push_back(expression(0));
            if (current().type == TokenType::RBracket) break;
            expect(TokenType::Comma);
        }
        take();
        return makeNode(NodeKind::MultiSelectList, std::move(elements));
    }

    // '{' has been taken: `key: expression` pairs separated by commas, then '}'.
    NodePtr multiSelectHash() {
        std::vector<NodePtr> values;
        std::vector<std::string> keys;
        while (true) {
            const Token& key = take();
            if (key.type != TokenType::UnquotedIdentifier && key.type != TokenType::QuotedIdentifier) unexpected(key);
            // The key name is copied before later takes move on; tokens_ is not resized, so the
            // reference stays valid.
            keys.push_back(key.text);
            expect(TokenType::Colon);
            values.push_back(expression(0));
            if (current().type == TokenType::RBrace) break;
            expect(TokenType::Comma);
        }
        take();
        // Values become the children and keys is kept in parallel, index for index.
        NodePtr node = makeNode(NodeKind::MultiSelectHash, std::move(values));
        node->keys = std::move(keys);
        return node;
    }

    // '(' has been taken after `left`, which must be a bare function name.
    NodePtr functionCall(NodePtr left) {
        // open is the '(' just taken; the token before it must be an unquoted identifier, which
        // rejects (abs)(x) even though its left side is a Field node.
        const Token& open = tokens_[index_ - 1];
        bool bareName = index_ >= 2 && tokens_[index_ - 2].type == TokenType::UnquotedIdentifier;
        if (left->kind != NodeKind::Field || !bareName) unexpected(open);
        std::vector<NodePtr> arguments;
        if (current().type != TokenType::RParen) {
            arguments.push_back(expression(0));
            while (current().type == TokenType::Comma) {
                take();
                arguments.push_back(expression(0));
            }
        }
        expect(TokenType::RParen);
        // Looking up name and arity here makes unknown functions and wrong argument counts fail at
        // compile time.
        const FunctionSpec& function = resolveFunction(left->name, arguments.size());
        NodePtr call = makeNode(NodeKind::FunctionCall, std::move(arguments));
        call->name = std::move(left->name);
        call->function = &function;
        return call;
    }

    std::vector<Token> tokens_;
    size_t index_ = 0;
    int nesting_ = 0;
};

}  // namespace

// Each call builds a fresh Parser, so parsing keeps no state between expressions.
NodePtr parse(std::string_view expression) { return Parser(expression).run(); }

}  // namespace lumo::jmespath::detail
