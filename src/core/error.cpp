/*
 * Joins the prefix and the cause's text as "prefix: cause"; without a cause the text is the prefix
 * alone.
 */
#include "core/error.hpp"

namespace lumo::core {

Error::Error(std::string_view prefix, std::shared_ptr<const Error> cause)
    : message_(std::string(prefix) + (cause ? ": " + cause->message() : std::string())), cause_(std::move(cause)) {}

}  // namespace lumo::core
