// Fuzzes the JMESPath lexer and parser, and the evaluator on what they accept.
//
// Property: no input crashes, hangs or throws anything but jmespath::Error. Every
// input is compiled. Short expressions that compile are also evaluated against a
// small document; long ones are not, because evaluation time is legitimately
// exponential in the expression length (each `| [@, @]` doubles the result), which
// would be reported as a hang without being a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jmespath/format.hpp"
#include "jmespath/jmespath.hpp"

namespace {

constexpr size_t kMaxEvaluatedLength = 64;

const lumo::jmespath::Json& sampleDocument() {
    static const auto document = lumo::jmespath::Json::parse(R"({
      "a": {"b": [1, 2.5, -3, "x", null, true, [4, [5]], {"c": "d"}]},
      "people": [{"name": "ann", "age": 31}, {"name": "bob", "age": 25}, {"name": "cy"}],
      "s": "héllo ✓", "n": 0, "e": [], "o": {}, "z": {"y": 1, "x": [2, 3]}
    })");
    return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace jp = lumo::jmespath;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        jp::Expression expression = jp::compile(text);
        if (size <= kMaxEvaluatedLength) jp::toCompactJson(jp::evaluate(expression, sampleDocument()));
    } catch (const jp::Error&) {
        // Refusing an input with a typed error is the expected outcome.
    }
    return 0;
}
