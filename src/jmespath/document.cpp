#include "jmespath/document.hpp"

#include <nlohmann/json.hpp>

#include "jmespath/error.hpp"

namespace lumo::jmespath {

namespace {

// Thrown from the parse callback to abandon a value that nests too deeply.
struct TooDeep {};

}  // namespace

std::optional<Json> tryParseJson(std::string_view text, std::string& problem) {
    auto limitDepth = [](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxValueDepth) throw TooDeep{};
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limitDepth);
    } catch (const TooDeep&) {
        problem = "value nests deeper than " + std::to_string(kMaxValueDepth) + " levels";
    } catch (const Json::exception& e) {
        // parse_error for malformed text, out_of_range for numbers beyond a double
        problem = e.what();
    }
    return std::nullopt;
}

Json parseDocument(std::string_view text) {
    std::string problem;
    auto parsed = tryParseJson(text, problem);
    if (!parsed) throw InvalidDocumentError("invalid JSON document: " + problem);
    return std::move(*parsed);
}

}  // namespace lumo::jmespath
