/*
 * Tests JsonWriter and its free helpers. It covers comma placement and key order when values are
 * nested, escaping of strings including invalid UTF-8, and number formatting with its one failing
 * input.
 */
#include "core/json_writer.hpp"

#include <gtest/gtest.h>

namespace lumo::core {
namespace {

// Keys keep insertion order rather than being sorted. raw inserts its text verbatim. Commas go
// only between siblings, so an empty nested object stays {}.
TEST(JsonWriter, PlacesCommasAndKeepsKeyOrder) {
    JsonWriter w;
    w.beginObject();
    w.key("z").value(1);
    w.key("a").beginArray().value("x").null().value(true).beginObject().endObject().endArray();
    w.key("raw").raw(R"({"k":[1,2]})");
    w.key("neg").value(-5L);
    w.endObject();
    EXPECT_EQ(w.str(), R"({"z":1,"a":["x",null,true,{}],"raw":{"k":[1,2]},"neg":-5})");
}

TEST(JsonWriter, EscapesStringsForSafeEmbedding) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"quote\" back\\slash", R"("quote\" back\\slash")"},
        {"<script>&", R"("\u003cscript\u003e\u0026")"},
        {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x1f", R"("\u001f")"},
        {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
        {"caf\xc3\xa9 \xd0\x96 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xd0\x96 \xf0\x9f\x98\x80\""},
        {"bad\xff", R"("bad\ufffd")"},
        {"cut\xe2\x80", R"("cut\ufffd\ufffd")"},
        {"overlong\xc0\xaf", R"("overlong\ufffd\ufffd")"},
    };
    for (const auto& c : cases) {
        std::string out;
        appendJsonString(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

// Integers print without a fraction. 1e21 switches to exponent form while 123456789012 does not.
// NaN has no JSON form, so it throws instead of printing.
TEST(JsonWriter, FormatsNumbersInShortestForm) {
    EXPECT_EQ(formatJsonNumber(1), "1");
    EXPECT_EQ(formatJsonNumber(0.1), "0.1");
    EXPECT_EQ(formatJsonNumber(-2.5), "-2.5");
    EXPECT_EQ(formatJsonNumber(1e21), "1e+21");
    EXPECT_EQ(formatJsonNumber(1e-7), "1e-7");
    EXPECT_EQ(formatJsonNumber(123456789012), "123456789012");
    EXPECT_THROW(formatJsonNumber(0.0 / 0.0), std::invalid_argument);
}

}  // namespace
}  // namespace lumo::core
