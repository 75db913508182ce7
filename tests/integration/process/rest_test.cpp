// REST calls against a small HTTP service on a loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/error.hpp"
#include "fixture.hpp"
#include "http_peer.hpp"
#include "process/http_client.hpp"
#include "process/process.hpp"

namespace lumo::process {
namespace {

using namespace std::chrono_literals;
using testing::HttpPeer;
using testing::kPageId;

// Fixture for REST calls. Each test stores one REST call row for the page with restCall, points it
// at a local HttpPeer, and runs the page's PROCESS point with run.
class RestTest : public testing::PageEngineTest {
protected:
    void TearDown() override {
        // The limits go back to their defaults before the base teardown, so limits set by one test
        // do not reach the next test that runs in the same process.
        setRestLimits(RestLimits{});
        PageEngineTest::TearDown();
    }
    // One REST call on the page with the extra columns given (names and SQL values).
    void restCall(const std::string& url, const std::string& method, const std::string& columns = "",
                  const std::string& values = "") {
        // Clearing the table first leaves exactly one REST call for the page, which is why every
        // case expects the peer to have seen a single request.
        db_->exec("delete from page.t_rest_calls");
        // Both columns and values are appended as raw SQL after the fixed lists, so each must
        // start with ", " and quote its literals with doubled single quotes. For example, columns
        // ", resp_type" with values ", 'VALUES'".
        db_->exec(std::string("insert into page.t_rest_calls (id_page, process_point, id_source, rest_name, "
                              "rest_seq, url_address, http_method, success_message") +
                  columns + ") values ('" + kPageId + "', 'PROCESS', 1, 'call', 1, '" + url + "', '" + method +
                  "', 'sent'" + values + ")");
    }
    // Runs the page's processes; the error's text, or "" on success.
    std::string run(request::RequestContext& ctx) {
        // Only core::Error becomes text here; any other exception escapes and fails the test.
        try {
            PerformProcess(ctx, kPageId, "PROCESS");
            return "";
        } catch (const core::Error& e) {
            return e.what();
        }
    }
};

TEST_F(RestTest, RequestsAndAnswers) {
    // One row of the table: the peer's reply, the call's settings, the expected error and session
    // values, and what the peer must have received.
    struct Case {
        const char* name;
        HttpPeer::Reply reply;
        std::string path, method, columns, values;
        std::string error;                          // "" for success
        std::map<std::string, std::string> after;   // session values afterwards
        std::string target, body;                   // what the service received
        std::map<std::string, std::string> headers;
    };
    // Worked example from the query case. The URL "/q?z=1&b=2" gains q from item EMPTY (""), a =
    // "x y" and b from item B ("3"). The target is "/q?a=x+y&b=2&b=3&q=&z=1": keys sorted, the
    // URL's own b=2 kept ahead of the added b=3, and a space written as "+".
    const Case cases[] = {
        {"any status but 200 fails",
         {.status = "201 Created", .body = "{}"}, "/x", "POST", "", "",
         "HTTP error: HTTP 201: 201 Created", {}, "/x", "", {}},
        {"query parameters join the URL's own; keys sorted; an empty item is an empty value",
         {.body = "{}"}, "/q?z=1&b=2", "GET", ", query_params",
         R"(, '[{"key":"q","type":"ITEM","value":"EMPTY"},{"key":"a","type":"STATIC","value":"x y"},)"
         R"({"key":"b","type":"ITEM","value":"B"}]')",
         "", {}, "/q?a=x+y&b=2&b=3&q=&z=1", "", {}},
        {"JMESPath values: numbers with two decimals, a missing key is null",
         {.body = R"({"total":7,"name":"n1","tags":["a"]})"}, "/v", "GET", ", resp_type, resp_params",
         R"(, 'VALUES', '[{"key":"TOTAL","type":"JMES","value":"total"},)"
         R"({"key":"MISSING","type":"JMES","value":"nothing"},{"key":"TAGS","type":"JMES","value":"tags"},)"
         R"({"key":"FIXED","type":"STATIC","value":"v"}]')",
         "", {{"TOTAL", "7.00"}, {"MISSING", "null"}, {"TAGS", R"(["a"])"}, {"FIXED", "v"}}, "/v", "", {}},
        {"response statement: every argument kind; the third of three rows stays",
         {.body = R"({"id":5})"}, "/s", "GET", ", resp_type, resp_source, resp_source_input, resp_output",
         R"(, 'SQL', 'select x.n, $1 || ''|'' || coalesce($2, ''null'') || ''|'' || $3 || ''|'' || $4 )"
         R"(from (values (''1''), (''2''), (''3'')) x(n)', )"
         R"('[{"type":"JMES","value":"id"},{"type":"ITEM","value":"EMPTY"},{"type":"STATIC","value":"s"},)"
         R"({"type":"OTHER","value":"ignored"},{"type":"BODY"}]', '{N,ALL}')",
         "", {{"N", "3"}, {"ALL", R"(5.00|null|s|{"id":5})"}}, "/s", "", {}},
        {"response statement with fewer columns than outputs: own message not used",
         {.body = "{}"}, "/s", "GET", ", resp_type, resp_source, resp_output, error_message",
         ", 'SQL', 'select 1', '{A,B}', 'Own message'",
         "Query returned 1 arguments, while expecting 2", {}, "/s", "", {}},
        {"response statement server error: own message used",
         {.body = "{}"}, "/s", "GET", ", resp_type, resp_source, resp_output, error_message",
         ", 'SQL', 'select 1/0', '{A}', 'Own message'", "Own message", {}, "/s", "", {}},
        {"an answer that is no JSON fails a JMESPath response",
         {.body = "<html>"}, "/v", "GET", ", resp_type, resp_params",
         R"(, 'VALUES', '[{"key":"A","type":"JMES","value":"a"}]')", "*", {}, "/v", "", {}},
        {"form body with canonical headers and no content type added",
         {.body = "{}"}, "/f", "POST", ", payload_type, payload_params, http_headers",
         R"(, 'FORM_ENCODED', '[{"key":"b","type":"STATIC","value":"x y"},{"key":"a","type":"ITEM","value":"B"}]', )"
         R"('[{"key":"x-api-key","type":"STATIC","value":"k1"},{"key":"x-USER","type":"ITEM","value":"B"}]')",
         "", {}, "/f", "a=3&b=x+y", {{"X-Api-Key", "k1"}, {"X-User", "3"}, {"Content-Type", "(none)"}}},
        {"SQL body: first column of the last row where it is not null",
         {.body = "{}"}, "/p", "PUT", ", payload_type, payload_source, payload_source_input",
         ", 'SQL', 'select v from (values (''a''), ($1), ($2)) x(v)', '{B,EMPTY}'",
         "", {}, "/p", "3", {}},
        {"static body is sent as written",
         {.body = "{}"}, "/p", "PATCH", ", payload_type, payload_source, http_headers",
         R"(, 'STATIC', '{"b":"&B."}', '[{"key":"content-type","type":"STATIC","value":"application/json"}]')",
         "", {}, "/p", R"({"b":"&B."})", {{"Content-Type", "application/json"}}},
    };
    // Each case gets its own HttpPeer, so seen() holds only that case's request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpPeer peer;
        peer.setReply(c.reply);
        restCall(peer.url(c.path), c.method, c.columns, c.values);
        // Session values for ITEM references: B is "3" and EMPTY is "". They give "a=3" in the
        // form body, "3" in the X-User header and "q=" in the query.
        auto ctx = request({{"B", "3"}, {"EMPTY", ""}});
        const std::string error = run(*ctx);
        // "*" accepts any non-empty error, for a failure whose exact message the case does not pin
        // down.
        if (c.error == "*") {
            EXPECT_NE(error, "");
        } else {
            EXPECT_EQ(error, c.error);
        }
        // Failing cases carry an empty after map, so this loop checks nothing for them.
        for (const auto& [name, value] : c.after) EXPECT_EQ(ctx->session().Get(name), value) << name;
        const auto seen = peer.seen();
        // ASSERT returns from the whole test, so a case that sent no request, or more than one,
        // also skips the cases after it.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].target, c.target);
        EXPECT_EQ(seen[0].body, c.body);
        for (const auto& [name, value] : c.headers) {
            EXPECT_EQ(seen[0].header(name), value) << name;
            // "(none)" is the value the peer's header() must report for a header that was not
            // sent, as with Content-Type on the form body.
            if (value != "(none)") {
                // Sent under the canonical name.
                bool exact = false;
                // starts_with is case-sensitive, so this passes only if the raw line carries the
                // exact canonical spelling, e.g. "X-Api-Key:" for the configured "x-api-key".
                for (const auto& line : seen[0].headerLines) exact = exact || line.starts_with(name + ":");
                EXPECT_TRUE(exact) << name;
            }
        }
    }
}

TEST_F(RestTest, UrlSubstitutionEscapesValues) {
    HttpPeer peer;
    peer.setReply({.body = "{}"});
    // "&NAME." in the URL is replaced by the session value NAME before the request is sent.
    restCall(peer.url("/u?name=&NAME.&n=1"), "GET");
    auto ctx = request({{"NAME", "a&b c"}});
    EXPECT_EQ(run(*ctx), "");
    ASSERT_EQ(peer.seen().size(), 1u);
    // "a&b c" arrives as "a%26b+c": the & is escaped so it does not start a new parameter, and the
    // space becomes "+".
    EXPECT_EQ(peer.seen()[0].target, "/u?name=a%26b+c&n=1");
}

TEST_F(RestTest, LimitsEndTheCall) {
    struct Case {
        const char* name;
        HttpPeer::Reply reply;
        RestLimits limits;
        std::string error;
    };
    // Worked sizes: 5000 spaces plus "{}" is 5002 bytes, over the 1000-byte limit. 998 spaces plus
    // "{}" is exactly 1000 bytes and still succeeds, so the limit is inclusive. The time case has
    // the peer wait 3 s against a 300 ms limit.
    const Case cases[] = {
        {"time limit", {.body = "{}", .delay = 3s}, {.timeout = 300ms}, "REST call: no complete answer within 300 ms"},
        {"answer size", {.body = std::string(5000, ' ') + "{}"}, {.maxResponseBytes = 1000},
         "REST call: the answer is larger than 1000 bytes"},
        {"an answer of exactly the limit is read", {.body = std::string(998, ' ') + "{}"},
         {.maxResponseBytes = 1000}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpPeer peer;
        peer.setReply(c.reply);
        setRestLimits(c.limits);
        // A VALUES response makes the call read and parse the answer, so the size limit and the
        // time limit both apply to the body.
        restCall(peer.url("/slow"), "GET", ", resp_type, resp_params",
                 R"(, 'VALUES', '[{"key":"A","type":"STATIC","value":"a"}]')");
        auto ctx = request();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run(*ctx), c.error);
        // Under 2 s shows that the limit ended the call rather than the peer's 3 s delay.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }
}

TEST_F(RestTest, CancelledRequestAbandonsTheCall) {
    HttpPeer peer;
    peer.setReply({.body = "{}", .delay = 10s});
    restCall(peer.url("/hang"), "GET");
    auto token = core::CancelToken::make();
    auto ctx = request({}, token);
    // Cancelled once the service holds the call (it would answer only after 10 s).
    std::thread canceller([token, &peer] {
        // Cancelling only after the peer holds the request makes the cancel hit a call already in
        // flight, not one that was never sent.
        EXPECT_TRUE(peer.waitForRequests(1, 10s));
        token->cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(*ctx), "REST call cancelled: request cancelled");
    canceller.join();
    // The call was abandoned, not answered.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // One request in total: the cancelled call is not retried.
    EXPECT_EQ(peer.seen().size(), 1u);

    // A request past its deadline does not wait for the service either.
    auto late = request();
    // The same row and the same 10 s reply are still in place. The deadline 300 ms ahead is all
    // that ends this second run, with its own message.
    late->setDeadline(std::chrono::steady_clock::now() + 300ms);
    EXPECT_EQ(run(*late), "REST call cancelled: request deadline exceeded");
}

}  // namespace
}  // namespace lumo::process
