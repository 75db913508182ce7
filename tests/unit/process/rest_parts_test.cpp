// The parts of a REST call that need no service: stored lists, URLs, header names and
// the calls refused before anything is sent.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "process/http_client.hpp"
#include "process/key_value.hpp"
#include "process/rest.hpp"

namespace lumo::process {
namespace {

TEST(KeyValues, DecodesStoredLists) {
    struct Case {
        std::optional<std::string> json;
        std::vector<KeyValueType> expected;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {"null", {}},
        {"[]", {}},
        {R"([{"key":"a","type":"ITEM","value":"P1_X"}])", {{"a", "ITEM", "P1_X"}}},
        // Member names in any case; missing and null members are empty; others ignored.
        {R"([{"KEY":"a","Value":"v","extra":1},{"key":null,"type":"STATIC"}])", {{"a", "", "v"}, {"", "STATIC", ""}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeKeyValues(c.json, "headers"), c.expected) << c.json.value_or("NULL");
    }
    for (const char* bad : {"{", R"({"key":"a"})", R"([1])", R"([{"key":5}])"}) {
        EXPECT_THROW(decodeKeyValues(std::string(bad), "headers"), core::Error) << bad;
    }
}

TEST(KeyValues, ItemEntriesReadSessionValues) {
    const utils::TextMap values{{"P1_X", "42"}};
    EXPECT_EQ(entryValue({"k", "ITEM", "P1_X"}, values), "42");
    EXPECT_EQ(entryValue({"k", "ITEM", "P1_MISSING"}, values), "");
    EXPECT_EQ(entryValue({"k", "item", "P1_X"}, values), "P1_X");  // the type is exact
    EXPECT_EQ(entryValue({"k", "STATIC", "P1_X"}, values), "P1_X");
}

TEST(RestUrl, QueryParametersAreMergedAndSorted) {
    const utils::TextMap values{{"ID", "7&8"}};
    struct Case {
        const char* url;
        std::vector<KeyValueType> params;
        const char* expected;
    };
    const Case cases[] = {
        {"http://h/p", {{"id", "ITEM", "ID"}}, "http://h/p?id=7%268"},
        {"http://h/p?b=2&a=1#top", {{"a", "STATIC", "0"}}, "http://h/p?a=1&a=0&b=2#top"},
        {"https://h:8443/p?x=a+b", {{"e", "ITEM", "NONE"}}, "https://h:8443/p?e=&x=a+b"},
        {"http://h/p?keep=1", {}, "http://h/p?keep=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(addQueryParams(c.url, c.params, values), c.expected) << c.url;
    for (const char* bad : {"", "no scheme", "http://"}) {
        EXPECT_THROW(addQueryParams(bad, {}, values), core::Error) << bad;
        EXPECT_THROW(checkUrl(bad), core::Error) << bad;
    }
}

TEST(RestHeaders, NamesInCanonicalForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"content-type", "Content-Type"},
        {"X-API-KEY", "X-Api-Key"},
        {"accept", "Accept"},
        {"x--y", "X--Y"},
        {"bad name", "bad name"},  // not a header name: left for the call to refuse
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(canonicalHeaderKey(in), out) << in;
}

TEST(RestCall, MalformedCallsAreRefusedBeforeSending) {
    struct Case {
        HttpCall call;
        const char* error;
    };
    // Port 9 on loopback: nothing is sent in any of these, so nothing may be reached.
    const Case cases[] = {
        {{.method = "GET", .url = "http://127.0.0.1:9/", .headers = {{"X-A", "a\r\nX-Injected: 1"}}},
         "invalid header field value for \"X-A\""},
        {{.method = "GET", .url = "http://127.0.0.1:9/", .headers = {{"bad name", "v"}}},
         "invalid header field name \"bad name\""},
        {{.method = "GE T", .url = "http://127.0.0.1:9/"}, "invalid HTTP method \"GE T\""},
    };
    for (const auto& c : cases) {
        try {
            send(c.call, RestLimits{});
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const core::Error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // Only http and https are spoken.
    try {
        send({.method = "GET", .url = "file:///etc/hostname"}, RestLimits{});
        ADD_FAILURE() << "a file URL was read";
    } catch (const core::Error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("REST call failed: ")) << e.what();
    }
}

}  // namespace
}  // namespace lumo::process
