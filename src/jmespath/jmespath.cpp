/*
 * Public entry points: compile tokenizes and parses text into an immutable Expression holding the
 * shared tree, and the evaluate and getJMESvalue overloads run detail::evaluate on its root
 * against a borrowed document, then release or format the result.
 */
#include "jmespath/jmespath.hpp"

#include "jmespath/ast.hpp"
#include "jmespath/document.hpp"
#include "jmespath/format.hpp"
#include "jmespath/interpreter.hpp"
#include "jmespath/parser.hpp"

namespace lumo::jmespath {

Expression::Expression(std::string text, std::shared_ptr<const detail::Node> root)
    : text_(std::move(text)), root_(std::move(root)) {}

// The friend accessor that lets detail code reach the private tree without exposing it in the
// public interface.
const detail::Node& rootOf(const Expression& expression) { return *expression.root_; }

Expression compile(std::string_view expression) {
    return Expression(std::string(expression), detail::parse(expression));
}

Json evaluate(const Expression& expression, const Json& document) {
    // release turns the evaluator's Value into a Json the caller owns.
    return detail::evaluate(rootOf(expression), detail::Value::borrow(document)).release();
}

Json search(std::string_view expression, const Json& document) { return evaluate(compile(expression), document); }

std::string getJMESvalue(const Json& document, const Expression& expression) {
    detail::Value result = detail::evaluate(rootOf(expression), detail::Value::borrow(document));
    return formatResult(*result);
}

std::string getJMESvalue(const Json& document, std::string_view expression) {
    return getJMESvalue(document, compile(expression));
}

std::string getJMESvalue(std::string_view documentText, std::string_view expression) {
    // Compiling before parsing the document means a bad expression is reported even when the
    // document text is also invalid.
    Expression compiled = compile(expression);
    return getJMESvalue(parseDocument(documentText), compiled);
}

}  // namespace lumo::jmespath
