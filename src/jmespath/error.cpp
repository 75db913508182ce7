/*
 * Maps each error kind to its name and builds the message "jmespath: <kind> error: <detail>",
 * while keeping the kind and the bare detail for callers.
 */
#include "jmespath/error.hpp"

namespace lumo::jmespath {

std::string_view kindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Syntax: return "syntax";
        case ErrorKind::InvalidArity: return "invalid-arity";
        case ErrorKind::InvalidType: return "invalid-type";
        case ErrorKind::InvalidValue: return "invalid-value";
        case ErrorKind::UnknownFunction: return "unknown-function";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

Error::Error(ErrorKind kind, std::string_view detail)
    : core::Error("jmespath: " + std::string(kindName(kind)) + " error: " + std::string(detail)), kind_(kind), detail_(detail) {}

}  // namespace lumo::jmespath
