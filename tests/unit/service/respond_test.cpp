/*
 * Tests how service answers are encoded and sent. encode builds the JSON envelope from
 * ServiceResponse or ProcessPageResponse and splices in parts that are already JSON text.
 * sendResponse sets status, body and headers from it, and handleError rolls back open transactions
 * before answering. FakeTransactions counts rollbacks and can throw, and setServSessionInfo copies
 * proxy headers into session values depending on the trusted proxy list.
 */
#include "service/respond.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/error.hpp"

namespace lumo::service {
namespace {

// Keys come in the order code, data, redirect, errors, and absent parts are left out. data is
// spliced verbatim, so "b" stays before "a". The output shows the ServiceError field order as id,
// title, detail, source and code, with empty fields dropped. rawErrors replaces errors as text.
TEST(Envelope, EncodesKeysInOrderAndOmitsAbsentParts) {
    ServiceResponse r;
    r.code = 200;
    EXPECT_EQ(encode(r), R"({"code":200})");
    r.data = R"({"b":1,"a":[true]})";
    r.redirect = R"({"link":"x","type":"page"})";
    EXPECT_EQ(encode(r), R"({"code":200,"data":{"b":1,"a":[true]},"redirect":{"link":"x","type":"page"}})");
    r.data.reset();
    r.redirect.reset();
    r.errors = std::vector<ServiceError>{{"", "t", "", "s", ""}, {"i", "", "d", "", "c"}};
    EXPECT_EQ(encode(r), R"({"code":200,"errors":[{"title":"t","source":"s"},{"id":"i","detail":"d","code":"c"}]})");
    r.errors.reset();
    r.rawErrors = R"([{"item":"P1_X","message":"m"}])";
    EXPECT_EQ(encode(r), R"({"code":200,"errors":[{"item":"P1_X","message":"m"}]})");
}

TEST(Envelope, ProcessResultKeepsMessageAndAcceptModalAlways) {
    ProcessPageResponse p;
    EXPECT_EQ(encode(p), R"({"message":"","acceptModal":false})");
    p.message = "Saved <b>";
    p.items = {{"P1_B", "2"}, {"P1_A", "1"}};
    p.redirect = R"({"link":"l"})";
    p.acceptModal = true;
    EXPECT_EQ(encode(p),
              R"({"message":"Saved \u003cb\u003e","redirect":{"link":"l"},"items":{"P1_A":"1","P1_B":"2"},"acceptModal":true})");
}

// Status 200 goes out as JSON with no trailing newline. Any other status, 307 included, becomes
// plain text with nosniff and a trailing "\n". A Content-Length set earlier is removed, and no
// Location header is added even when there is a redirect.
TEST(SendResponse, OkIsJsonWithoutLineFeedAndEveryOtherStatusIsPlainText) {
    http::Response ok;
    ServiceResponse r;
    r.data = "[1]";
    sendResponse(r, ok);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"code":200,"data":[1]})");
    EXPECT_EQ(ok.header("Content-Type").value_or(""), "application/json");
    EXPECT_FALSE(ok.header("X-Content-Type-Options"));

    for (int code : {307, 400, 401, 404, 500}) {
        http::Response res;
        res.setHeader("Content-Length", "99");
        ServiceResponse e;
        e.code = code;
        e.redirect = R"({"link":"/lumo/showPage?page=1"})";
        sendResponse(e, res);
        EXPECT_EQ(res.status, code);
        EXPECT_EQ(res.body, "{\"code\":" + std::to_string(code) + R"(,"redirect":{"link":"/lumo/showPage?page=1"}})" + "\n");
        EXPECT_EQ(res.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
        EXPECT_EQ(res.header("X-Content-Type-Options").value_or(""), "nosniff");
        EXPECT_FALSE(res.header("Content-Length"));
        EXPECT_FALSE(res.header("Location"));
    }
}

// Counts rollbackAll calls and throws after counting when built with fail.
class FakeTransactions : public init::ds::TransactionSet {
public:
    explicit FakeTransactions(bool fail) : fail_(fail) {}
    void rollbackAll() override {
        ++calls;
        if (fail_) throw core::Error("rollback failed");
    }
    int calls = 0;

private:
    bool fail_;
};

// Rollback is attempted exactly once either way. When it throws, the status becomes 500, but the
// body still carries the original error's title.
TEST(HandleError, RollsBackAndAnswersTheStatusOr500WhenRollbackFails) {
    const core::Error err("Not authenticated.");
    for (bool fail : {false, true}) {
        FakeTransactions txs(fail);
        http::Response res;
        handleError(&txs, err, res, 401);
        EXPECT_EQ(txs.calls, 1);
        int want = fail ? 500 : 401;
        EXPECT_EQ(res.status, want);
        EXPECT_EQ(res.body, "{\"code\":" + std::to_string(want) + R"(,"errors":[{"title":"Not authenticated."}]})" + "\n");
    }
}

// The rollback failure goes to stderr alongside the original error.
TEST(HandleError, AFailedRollbackIsLogged) {
    FakeTransactions txs(true);
    http::Response res;
    ::testing::internal::CaptureStderr();
    handleError(&txs, core::Error("boom"), res, 400);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("rollback after a failed request failed: rollback failed"), std::string::npos) << err;
}

// Each case spoils one pre-encoded part: an unclosed object, a non-UTF-8 byte, an empty string, a
// trailing comma, and two values in one part. The answer becomes 500 naming that part, while
// encode on a ProcessPageResponse throws instead.
TEST(SendResponse, AnAlreadyEncodedPartThatIsNotJsonNeverGoesOutAs200) {
    struct Case {
        const char* part;
        std::function<void(ServiceResponse&)> set;
    };
    const Case cases[] = {
        {"data", [](ServiceResponse& r) { r.data = R"({"a":1)"; }},
        {"data", [](ServiceResponse& r) { r.data = "\xff"; }},
        {"data", [](ServiceResponse& r) { r.data = ""; }},
        {"errors", [](ServiceResponse& r) { r.rawErrors = "[1,]"; }},
        {"redirect", [](ServiceResponse& r) { r.redirect = "{} {}"; }},
    };
    for (const auto& c : cases) {
        ServiceResponse r;
        c.set(r);
        http::Response res;
        sendResponse(r, res);
        EXPECT_EQ(res.status, 500) << c.part;
        EXPECT_NE(res.body.find(std::string("invalid JSON in the answer's ") + c.part), std::string::npos) << res.body;
    }
    ProcessPageResponse p;
    p.redirect = "{";
    EXPECT_THROW(encode(p), core::Error);
}

// Header names match regardless of case, and the first of duplicate headers wins. A missing header
// clears the stored value. An empty trusted list copies the headers, and a list without the peer
// clears them. A bracketed IPv6 peer with a port is matched against the bare "::1".
TEST(SessionInfo, CopiesProxyHeadersAndBelievesOnlyTrustedProxies) {
    http::Request req;
    req.remoteAddr = "10.0.0.5:41000";
    req.headers = {{"x-forwarded-for", "1.2.3.4, 10.0.0.5"}, {"X-Forwarded-For", "second"}, {"X-Forwarded-IP", "1.2.3.4"}};
    utils::TextMap values{{"CGI_REAL_IP", "stale"}};
    setServSessionInfo(values, req, {});
    EXPECT_EQ(values["CGI_FORWARDED_FOR"], "1.2.3.4, 10.0.0.5");
    EXPECT_EQ(values["CGI_FORWARDED_IP"], "1.2.3.4");
    EXPECT_EQ(values["CGI_REAL_IP"], "");  // a missing header overwrites the stored value

    setServSessionInfo(values, req, {"10.0.0.5"});
    EXPECT_EQ(values["CGI_FORWARDED_IP"], "1.2.3.4");
    setServSessionInfo(values, req, {"10.0.0.9"});
    EXPECT_EQ(values["CGI_FORWARDED_FOR"], "");
    EXPECT_EQ(values["CGI_FORWARDED_IP"], "");

    req.remoteAddr = "[::1]:5000";
    setServSessionInfo(values, req, {"::1"});
    EXPECT_EQ(values["CGI_FORWARDED_IP"], "1.2.3.4");
}

}  // namespace
}  // namespace lumo::service
