// The evaluator's main paths and the rules the compliance cases leave open: member
// order, slice bounds at the limits, errors by kind, and the nesting limits.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jmespath/jmespath.hpp"

namespace lumo::jmespath {
namespace {

struct ResultCase {
    const char* document;
    const char* expression;
    const char* expected;  // JSON; compared member order included
};

class Results : public testing::TestWithParam<ResultCase> {};

TEST_P(Results, Evaluate) {
    const ResultCase& c = GetParam();
    Json actual = search(c.expression, Json::parse(c.document));
    // ordered_json equality: member order counts, 1 equals 1.0.
    EXPECT_EQ(actual, Json::parse(c.expected)) << c.expression;
}

INSTANTIATE_TEST_SUITE_P(
    MemberOrder, Results,
    testing::Values(ResultCase{R"({"z": 1, "a": 2, "m": 3})", "keys(@)", R"(["z", "a", "m"])"},
                    ResultCase{R"({"z": 1, "a": 2, "m": 3})", "values(@)", "[1, 2, 3]"},
                    ResultCase{R"({"z": {"v": 1}, "a": {"v": 2}})", "*.v", "[1, 2]"},
                    ResultCase{R"({"b": 1, "a": 2})", "merge(@, `{\"c\": 3, \"b\": 4}`)", R"({"b": 4, "a": 2, "c": 3})"},
                    ResultCase{R"({"b": 1, "a": 2})", "{y: a, x: b}", R"({"y": 2, "x": 1})"}));

INSTANTIATE_TEST_SUITE_P(
    Slices, Results,
    testing::Values(ResultCase{"[0, 1, 2, 3, 4, 5]", "[::-2]", "[5, 3, 1]"},
                    ResultCase{"[0, 1, 2, 3, 4, 5]", "[-1:-4:-1]", "[5, 4, 3]"},
                    ResultCase{"[0, 1, 2, 3, 4, 5]", "[4:1:-2]", "[4, 2]"},
                    ResultCase{"[0, 1, 2, 3, 4, 5]", "[1:4:9223372036854775807]", "[1]"},
                    ResultCase{"[0, 1, 2, 3, 4, 5]", "[::-9223372036854775808]", "[5]"},
                    ResultCase{"[0, 1, 2, 3, 4, 5]", "[-9223372036854775808:9223372036854775807]", "[0, 1, 2, 3, 4, 5]"},
                    ResultCase{"[0, 1, 2]", "[-9223372036854775808]", "null"},
                    ResultCase{"[0, 1, 2]", "[5:]", "[]"},
                    ResultCase{"\"abc\"", "[0:1]", "null"},
                    ResultCase{R"([{"a": 1}, {"a": 2}, {"b": 3}])", "[::-1].a", "[2, 1]"}));

INSTANTIATE_TEST_SUITE_P(
    Projections, Results,
    testing::Values(
        // Elements for which the rest of the projection is null are dropped...
        ResultCase{R"({"a": [{"b": 1}, {"c": 2}, {"b": null}]})", "a[*].b", "[1]"},
        // ...but a multi-select of them is not null.
        ResultCase{R"({"a": [{"b": 1}, {"c": 2}]})", "a[*].[b]", "[[1], [null]]"},
        // A pipe ends the projection: [0] applies to the whole list.
        ResultCase{R"({"a": [{"b": [1, 2]}, {"b": [3]}]})", "a[*].b | [0]", "[1, 2]"},
        ResultCase{R"({"a": [{"b": [1, 2]}, {"b": [3]}]})", "a[*].b[0]", "[1, 3]"},
        ResultCase{R"({"a": [[1, [2]], 3, [[4]]]})", "a[]", "[1, [2], 3, [4]]"},
        ResultCase{R"({"a": [[1, [2]], 3, [[4]]]})", "a[][]", "[1, 2, 3, 4]"},
        ResultCase{R"({"a": {"x": [1, 2], "y": [3]}})", "a.*[0]", "[1, 3]"},
        ResultCase{R"({"a": [{"n": 1, "t": true}, {"n": 2, "t": false}, {"n": 3, "t": "yes"}]})", "a[?t].n", "[1, 3]"},
        ResultCase{R"({"a": {"b": 1}})", "a[?b]", "null"}));

INSTANTIATE_TEST_SUITE_P(
    Comparisons, Results,
    testing::Values(ResultCase{"{}", "`1` == `1.0`", "true"},
                    ResultCase{"{}", R"(`{"a": 1, "b": [2]}` == `{"b": [2], "a": 1}`)", "true"},
                    ResultCase{"{}", "`[1, 2]` == `[2, 1]`", "false"},
                    ResultCase{"{}", "'a' < 'b'", "null"},
                    ResultCase{"{}", "`true` < `false`", "null"},
                    ResultCase{"{}", "`2` >= `1.5`", "true"},
                    ResultCase{"{}", "missing == `null`", "true"},
                    ResultCase{R"([{"v": "a"}, {"v": 1}, {"v": 5}])", "[?v > `2`]", R"([{"v": 5}])"}));

INSTANTIATE_TEST_SUITE_P(
    Literals, Results,
    testing::Values(ResultCase{"{}", R"('it\'s')", R"("it's")"},
                    ResultCase{"{}", R"('a\\b\n')", R"("a\\\\b\\n")"},
                    ResultCase{"{}", R"(`"back\`tick"`)", R"("back`tick")"},
                    ResultCase{"{}", R"(`"\u00e9\n"`)", R"("é\n")"},
                    ResultCase{R"({"a b": 1, "\"": 2})", R"("a b")", "1"},
                    ResultCase{R"({"a b": 1, "\"": 2})", R"(["a b", "\""])", "[1, 2]"}));

INSTANTIATE_TEST_SUITE_P(
    Functions, Results,
    testing::Values(
        ResultCase{R"({"p": [{"n": "x", "a": 3}, {"n": "y", "a": 1}, {"n": "z", "a": 3}]})", "sort_by(p, &a)[].n", R"(["y", "x", "z"])"},
        ResultCase{R"({"p": [{"n": "x", "a": 3}, {"n": "y", "a": 1}, {"n": "z", "a": 3}]})", "max_by(p, &a).n", R"("x")"},
        ResultCase{R"({"p": [{"n": "x", "a": 3}, {"n": "y", "a": 1}]})", "min_by(p, &n).a", "3"},
        ResultCase{R"({"p": [{"a": 1}, {"b": 2}]})", "map(&a, p)", "[1, null]"},
        ResultCase{"{}", "reverse('añ✓b')", R"("b✓ña")"},
        ResultCase{"{}", "length('añ✓𝄞')", "4"},
        ResultCase{"{}", "[to_number('-1.5e2'), to_number('+1'), to_number(' 1'), to_number('.5'), to_number('1e400')]",
                   "[-150, null, null, null, null]"},
        ResultCase{"{}", R"(to_string(`{"b": [1.0, "<"], "a": null}`))", R"("{\"a\":null,\"b\":[1,\"\\u003c\"]}")"},
        ResultCase{"{}", "contains('abc', `1`)", "false"},
        ResultCase{"{}", "contains(`[1, [2]]`, `[2]`)", "true"},
        ResultCase{"{}", "not_null(`null`, missing, `0`)", "0"},
        ResultCase{"{}", "[ceil(`-1.5`), floor(`-1.5`), abs(`-0.5`), avg(`[1, 2]`), sum(`[]`)]", "[-1, -2, 0.5, 1.5, 0]"},
        ResultCase{"{}", "[max(`[]`), min(`[\"b\", \"a\"]`), sort(`[3, 1.5, 2]`)]", R"([null, "a", [1.5, 2, 3]])"},
        ResultCase{"{}", "to_array(`null`)", "[null]"},
        ResultCase{"{}", "type(`1.5`)", R"("number")"}));

struct ErrorCase {
    const char* expression;
    ErrorKind kind;
};

class Errors : public testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, RaiseTheirKind) {
    const ErrorCase& c = GetParam();
    Json document = Json::parse(R"({"s": "x", "n": 1, "a": [1, "x"], "o": {"k": 1}})");
    try {
        search(c.expression, document);
        ADD_FAILURE() << c.expression << " succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(kindName(e.kind()), kindName(c.kind)) << c.expression << ": " << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Errors,
    testing::Values(ErrorCase{"a[", ErrorKind::Syntax}, ErrorCase{"a = b", ErrorKind::Syntax},
                    ErrorCase{"a[99999999999999999999]", ErrorKind::Syntax}, ErrorCase{"`{bad}`", ErrorKind::Syntax},
                    ErrorCase{"`[1, 2.7e3000]`", ErrorKind::Syntax},
                    ErrorCase{"'unterminated", ErrorKind::Syntax}, ErrorCase{"(abs)(n)", ErrorKind::Syntax},
                    ErrorCase{"a[?n]]", ErrorKind::Syntax}, ErrorCase{"é", ErrorKind::Syntax},
                    ErrorCase{"abs()", ErrorKind::InvalidArity}, ErrorCase{"merge()", ErrorKind::InvalidArity},
                    ErrorCase{"starts_with(s)", ErrorKind::InvalidArity},
                    ErrorCase{"abs(s)", ErrorKind::InvalidType}, ErrorCase{"sort(a)", ErrorKind::InvalidType},
                    ErrorCase{"length(&s)", ErrorKind::InvalidType}, ErrorCase{"map(s, a)", ErrorKind::InvalidType},
                    ErrorCase{"&s", ErrorKind::InvalidType}, ErrorCase{"sort_by(a, &@)", ErrorKind::InvalidType},
                    ErrorCase{"merge(o, s)", ErrorKind::InvalidType},
                    ErrorCase{"sum([`1e308`, `1e308`])", ErrorKind::InvalidValue},
                    ErrorCase{"a[::0]", ErrorKind::InvalidValue}, ErrorCase{"nope(s)", ErrorKind::UnknownFunction}));

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct NestingCase {
    std::string name;
    std::string expression;
    bool accepted;
};

class Nesting : public testing::TestWithParam<NestingCase> {};

// Nesting is refused with a syntax error before it can exhaust the stack.
TEST_P(Nesting, IsLimited) {
    const NestingCase& c = GetParam();
    if (c.accepted) {
        EXPECT_NO_THROW(compile(c.expression));
        return;
    }
    try {
        compile(c.expression);
        ADD_FAILURE() << c.name << " compiled";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Syntax) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depth, Nesting,
    testing::Values(NestingCase{"parens100", repeat("(", 100) + "a" + repeat(")", 100), true},
                    NestingCase{"parens100k", repeat("(", 100000) + "a" + repeat(")", 100000), false},
                    NestingCase{"nots100k", repeat("!", 100000) + "a", false},
                    NestingCase{"lists100k", repeat("[", 100000) + "a" + repeat("]", 100000), false},
                    NestingCase{"dots100k", "a" + repeat(".a", 100000), false},
                    NestingCase{"pipes100k", "a" + repeat("|a", 100000), false},
                    NestingCase{"literal100k", "`" + repeat("[", 100000) + repeat("]", 100000) + "`", false}),
    [](const testing::TestParamInfo<NestingCase>& info) { return info.param.name; });

TEST(Expression, CompiledOnceEvaluatesManyDocuments) {
    Expression expr = compile("items[?price > `10`].name | sort(@)");
    EXPECT_EQ(expr.text(), "items[?price > `10`].name | sort(@)");
    Json first = Json::parse(R"({"items": [{"name": "b", "price": 12}, {"name": "a", "price": 20}, {"name": "c", "price": 5}]})");
    Json second = Json::parse(R"({"items": []})");
    EXPECT_EQ(evaluate(expr, first).dump(), R"(["a","b"])");
    EXPECT_EQ(evaluate(expr, second).dump(), "[]");
    // Without items the projection is null, which sort() does not take.
    EXPECT_THROW(evaluate(expr, Json::parse("{}")), Error);
}

// Results that are parts of the document are copied out, never moved out.
TEST(Expression, LeavesTheDocumentUnchanged) {
    Json document = Json::parse(R"({"a": {"b": [1, 2]}})");
    Json result = search("a.b", document);
    result.push_back(3);
    EXPECT_EQ(document.dump(), R"({"a":{"b":[1,2]}})");
}

}  // namespace
}  // namespace lumo::jmespath
