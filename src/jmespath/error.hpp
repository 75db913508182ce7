#pragma once
// Errors of the JMESPath evaluator. Callers (the REST process, the `jp` tool, tests)
// need to tell the kinds apart, so there is one class with a kind instead of a message
// to parse. The kind names are the ones JMESPath implementations agree on.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace lumo::jmespath {

enum class ErrorKind {
    Syntax,           // the expression does not parse
    InvalidArity,     // a function got too few or too many arguments
    InvalidType,      // a function argument has the wrong type
    InvalidValue,     // a value is of the right type but unusable (a slice step of 0)
    UnknownFunction,  // a call names no known function
};

// "syntax", "invalid-arity", "invalid-type", "invalid-value", "unknown-function".
std::string_view kindName(ErrorKind kind);

class Error : public core::Error {
public:
    Error(ErrorKind kind, std::string_view detail);
    LUMO_ERROR_CLONE(Error)

    ErrorKind kind() const noexcept { return kind_; }
    // The message without the "jmespath: <kind> error: " prefix.
    const std::string& detail() const noexcept { return detail_; }

private:
    ErrorKind kind_;
    std::string detail_;
};

// A document handed over as text is not valid JSON (or nests too deeply to handle).
class InvalidDocumentError : public core::Error {
public:
    using core::Error::Error;
    LUMO_ERROR_CLONE(InvalidDocumentError)
};

}  // namespace lumo::jmespath
