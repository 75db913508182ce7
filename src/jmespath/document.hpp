#pragma once
// Reading JSON text for the evaluator: documents handed over as text and the JSON
// literals inside expressions. Nesting is limited to kMaxValueDepth because every
// later step over a value (copying, comparing, writing) recurses along its depth.

#include <optional>
#include <string>
#include <string_view>

#include "jmespath/json.hpp"

namespace lumo::jmespath {

// Parses a document; throws InvalidDocumentError when the text is not JSON or nests
// too deeply.
Json parseDocument(std::string_view text);

// Parses `text`; on failure returns nullopt and puts the reason into `problem`.
std::optional<Json> tryParseJson(std::string_view text, std::string& problem);

}  // namespace lumo::jmespath
