#pragma once
// JMESPath: query a JSON document with an expression.
//
//   auto expr = jmespath::compile("people[?age > `30`].name");   // parse once
//   Json names = jmespath::evaluate(expr, document);              // run many times
//   std::string text = jmespath::getJMESvalue(body, "total");     // "7.00"
//
// Errors are jmespath::Error with a kind (see error.hpp). A compiled Expression is
// immutable and may be evaluated from several threads at once.

#include <memory>
#include <string>
#include <string_view>

#include "jmespath/error.hpp"
#include "jmespath/json.hpp"

namespace lumo::jmespath {

namespace detail {
struct Node;
}

class Expression {
public:
    const std::string& text() const noexcept { return text_; }

private:
    friend Expression compile(std::string_view expression);
    friend const detail::Node& rootOf(const Expression& expression);
    Expression(std::string text, std::shared_ptr<const detail::Node> root);

    std::string text_;
    std::shared_ptr<const detail::Node> root_;
};

// Throws Error (syntax, unknown-function, invalid-arity, invalid-value).
Expression compile(std::string_view expression);

// The result of `expression` on `document`; a missing value is null. Throws Error
// (invalid-type, invalid-value).
Json evaluate(const Expression& expression, const Json& document);

// compile + evaluate.
Json search(std::string_view expression, const Json& document);

// The result of `expression` on `document` as text: a string as it is, a number with
// two decimals ("7.00"), a boolean as "true"/"false", null or a missing value as
// "null", arrays and objects as compact JSON with sorted member names. Throws Error
// when the expression fails.
std::string getJMESvalue(const Json& document, std::string_view expression);
std::string getJMESvalue(const Json& document, const Expression& expression);

// The same for a document given as JSON text (a response body); throws
// InvalidDocumentError when the text is not JSON. The overloads for each string type
// keep a text from being taken for a JSON string value.
std::string getJMESvalue(std::string_view documentText, std::string_view expression);
inline std::string getJMESvalue(const std::string& documentText, std::string_view expression) {
    return getJMESvalue(std::string_view(documentText), expression);
}
inline std::string getJMESvalue(const char* documentText, std::string_view expression) {
    return getJMESvalue(std::string_view(documentText), expression);
}

}  // namespace lumo::jmespath
