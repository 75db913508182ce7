// getJMESvalue: the text a process stores for each kind of result, and its errors.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jmespath/format.hpp"
#include "jmespath/jmespath.hpp"

namespace lumo::jmespath {
namespace {

// One document holds every kind of value the formatter distinguishes. "obj" lists "z" before "a",
// so the sorted container output and the document-order result of keys() visibly differ.
const char* const kBody = R"({
  "total": 7, "price": 2.5, "tiny": 0.004, "huge": 1e21, "negative": -1.25,
  "name": "Ann \"A\" <b>", "empty": "", "flag": true, "off": false, "nothing": null,
  "list": [1, 2.50, "x", null, true],
  "obj": {"z": 1, "a": {"y": [], "b": "<&>"}}
})";

// An expression paired with the exact text getJMESvalue must return for it.
struct FormatCase {
    const char* expression;
    const char* expected;
};

class Formatting : public testing::TestWithParam<FormatCase> {};

// Each case runs twice, once from raw text and once from an already parsed Json, so both overloads
// must give the same text.
TEST_P(Formatting, OfTextAndParsedDocument) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(getJMESvalue(std::string(kBody), c.expression), c.expected) << c.expression;
    EXPECT_EQ(getJMESvalue(Json::parse(kBody), c.expression), c.expected) << c.expression;
}

// Numbers at the top level always get two decimals: 7 gives "7.00", 0.004 rounds to "0.00", and
// 1e21 is written in full without an exponent. Numbers inside containers keep their shortest form,
// so 2.50 becomes 2.5. A missing path gives "null", the same as JSON null.
INSTANTIATE_TEST_SUITE_P(
    Results, Formatting,
    testing::Values(FormatCase{"total", "7.00"}, FormatCase{"price", "2.50"}, FormatCase{"tiny", "0.00"},
                    FormatCase{"huge", "1000000000000000000000.00"}, FormatCase{"negative", "-1.25"},
                    FormatCase{"length(list)", "5.00"},
                    // Strings come out as they are, without quotes or escapes.
                    FormatCase{"name", "Ann \"A\" <b>"}, FormatCase{"empty", ""},
                    FormatCase{"flag", "true"}, FormatCase{"off", "false"},
                    FormatCase{"nothing", "null"}, FormatCase{"missing.deeper", "null"},
                    // Containers are compact JSON with sorted member names.
                    FormatCase{"list", R"([1,2.5,"x",null,true])"},
                    FormatCase{"obj", R"({"a":{"b":"\u003c\u0026\u003e","y":[]},"z":1})"},
                    FormatCase{"obj.a.y", "[]"}, FormatCase{"keys(obj)", R"(["z","a"])"}));

// Every text overload parses the text first. A Json that holds a string is instead the string
// value itself, so "@" returns the original text unchanged.
TEST(GetJMESvalue, TextOverloadsReadTheTextAsADocument) {
    std::string body = R"({"a": "b"})";
    EXPECT_EQ(getJMESvalue(body, "a"), "b");
    EXPECT_EQ(getJMESvalue(body.c_str(), "a"), "b");
    EXPECT_EQ(getJMESvalue(std::string_view(body), "a"), "b");
    // A JSON string value is a document of its own.
    EXPECT_EQ(getJMESvalue(Json(body), "@"), body);
}

// One compiled Expression is reused on two documents. The sum 1 + 2.255 is written as "3.25", and
// the empty list sums to 0, which is written as "0.00".
TEST(GetJMESvalue, CompiledExpression) {
    Expression expr = compile("sum(items[].n)");
    EXPECT_EQ(getJMESvalue(Json::parse(R"({"items": [{"n": 1}, {"n": 2.255}]})"), expr), "3.25");
    EXPECT_EQ(getJMESvalue(Json::parse(R"({"items": []})"), expr), "0.00");
}

// The document is refused in three ways: truncated text, a number beyond double range, and 600
// nested arrays.
TEST(GetJMESvalue, InvalidDocumentText) {
    EXPECT_THROW(getJMESvalue(std::string("{\"a\": "), "a"), InvalidDocumentError);
    EXPECT_THROW(getJMESvalue(std::string("{\"a\": 1e400}"), "a"), InvalidDocumentError);
    std::string deep = std::string(600, '[') + std::string(600, ']');
    EXPECT_THROW(getJMESvalue(deep, "@"), InvalidDocumentError);
}

// Evaluation errors arrive wrapped in core::Error. findCause must still reach the jmespath Error
// underneath so that its kind can be checked.
TEST(GetJMESvalue, EvaluationErrorsKeepTheirKind) {
    try {
        getJMESvalue(std::string(R"({"a": "x"})"), "abs(a)");
        FAIL() << "abs of a string succeeded";
    } catch (const core::Error& e) {
        const Error* typed = core::findCause<Error>(e);
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->kind(), ErrorKind::InvalidType);
    }
}

// Shortest form means 1.0 gives 1, 1e21 gives 1e+21 and -0.0 gives -0. An integer above the int64
// range is still written with all its digits.
TEST(CompactJson, NumbersInShortestForm) {
    Json value = Json::parse(R"([1.0, 0.1, 1e21, 1e-7, -0.0, 12345678901234567890, -42])");
    EXPECT_EQ(toCompactJson(value), "[1,0.1,1e+21,1e-7,-0,12345678901234567890,-42]");
}

}  // namespace
}  // namespace lumo::jmespath
