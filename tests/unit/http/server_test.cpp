/*
 * Runs the HTTP server end to end over real loopback sockets: each test starts it with
 * ServerTest's routes, speaks raw HTTP through TestClient, and checks status, headers, body
 * framing and when the connection closes. All routes share one handler. It counts every call in
 * calls_ and, for echo paths, stores the request under mutex_ so the test thread can read it once
 * the response has arrived. The /sleep route reports through a one-shot promise, so a test may
 * send at most one /sleep request and wait on it once. The tests cover keep-alive and pipelining,
 * refused requests, handler exceptions, response framing, blocking handlers, shutdown, timeouts
 * and a busy port.
 */
#include "http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/error.hpp"
#include "server_fixture.hpp"
#include "test_client.hpp"

namespace lumo::http {
namespace {

using namespace std::chrono_literals;
using test::get;
using test::post;
using test::testOptions;
using test::TestClient;
using Clock = std::chrono::steady_clock;

// Runs a server on a free loopback port with a few test routes:
//   /echo...  answers "echo:" + body and remembers the request
//   /sleep    blocks for sleepFor_, announcing when it starts
//   /throw    throws
//   /frame    answers with the framing given by the query
class ServerTest : public test::ServerFixture {
protected:
    // Maps all five paths to the same lambda, so the router only decides whether a request reaches
    // handle, and handle picks the behaviour by path. Options default to testOptions; a test
    // changes a copy before calling start.
    void start(ServerOptions options = testOptions()) {
        Router router;
        auto handler = [this](Request& req, Response& res) { handle(req, res); };
        // The "/echo{rest}" pattern lets paths that only begin with /echo, such as the decoded
        // "/echo it", reach the echo branch.
        for (const char* path : {"/echo", "/echo{rest}", "/sleep", "/throw", "/frame"}) router.add(path, {}, handler);
        ServerFixture::start(std::move(router), options);
    }

    // Waits up to 5 s for the sleep handler to begin. An ASSERT inside a helper only returns from
    // the helper, so the calling test keeps running after a failure here.
    void waitUntilSleeping() { ASSERT_EQ(sleeping_.get_future().wait_for(5s), std::future_status::ready); }

    // Returns a copy taken under the lock, because the handler writes lastRequest_ on a server
    // thread.
    Request lastRequest() {
        std::lock_guard lock(mutex_);
        return lastRequest_;
    }

    // Runs on server threads. calls_ is bumped before any branch, throwing calls included, so a
    // count of 0 proves a request never reached the handler.
    void handle(Request& req, Response& res) {
        ++calls_;
        if (req.path.starts_with("/echo")) {
            std::lock_guard lock(mutex_);
            lastRequest_ = req;
            res.body = "echo:" + req.body;
        } else if (req.path == "/sleep") {
            // Signals before sleeping, so the test acts only once the handler is inside. A second
            // /sleep in one test would make set_value throw std::future_error.
            sleeping_.set_value();
            std::this_thread::sleep_for(sleepFor_);
            res.body = "slept";
            // Set only after the whole sleep, so tests read it to tell whether the handler had
            // finished when they checked.
            sleepFinished_ = true;
        } else if (req.path == "/throw") {
            // The exception leaves the handler; the tests expect the server to answer 500 and keep
            // the connection open.
            throw std::runtime_error("handler broke");
        } else if (req.path == "/frame") {
            frame(req.rawQuery, res);
        } else {
            replyError(res, "404 page not found", 404);
        }
    }

    // Builds a response whose framing is wrong on purpose, chosen by the raw query. For "length",
    // a 3-byte body is sent out with Content-Length 99 and chunked encoding; the test expects the
    // server to send Content-Length 3 and no Transfer-Encoding.
    static void frame(const std::string& kind, Response& res) {
        res.body = "abc";
        if (kind == "204") {
            res.status = 204;
            res.setHeader("Content-Length", "3");
        } else if (kind == "length") {
            res.setHeader("Content-Length", "99");
            res.setHeader("Transfer-Encoding", "chunked");
        } else if (kind == "headers") {
            // An embedded CRLF; the test expects each of the two bytes to become a space, so no
            // extra header line appears.
            res.addHeader("X-Note", "a\r\nX-Injected: yes");
            res.addHeader("Bad Name", "dropped");
            res.addHeader("Date", "Mon, 02 Jan 2006 15:04:05 GMT");
        } else if (kind == "599") {
            // A status with no standard reason phrase; the body is still expected on the wire.
            res.status = 599;
        } else if (kind == "close") {
            res.setHeader("Connection", "close");
        }
    }

    // Atomic because it is incremented on server threads and read on the test thread.
    std::atomic<int> calls_{0};
    // Guards lastRequest_ only.
    std::mutex mutex_;
    Request lastRequest_;
    std::promise<void> sleeping_;
    // Read by the handler, so a test changes it before start().
    std::chrono::milliseconds sleepFor_ = 500ms;
    std::atomic<bool> sleepFinished_{false};
};

TEST_F(ServerTest, KeepAliveCarriesSeveralRequestsAndFillsTheRequest) {
    start();
    TestClient client(port_);

    // The path and the query both contain %20. The expectations show the path decoded to "/echo
    // it" while rawQuery stays "x=%20&y". Headers keep their order and spelling.
    client.send("GET /echo%20it?x=%20&y HTTP/1.1\r\nHost: t\r\nX-B: 2\r\nx-a: 1\r\n\r\n");
    auto first = client.readResponse();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "echo:");
    // The handler set no Date, so the server adds it.
    EXPECT_TRUE(first->header("Date"));
    Request seen = lastRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/echo%20it?x=%20&y");
    EXPECT_EQ(seen.path, "/echo it");
    EXPECT_EQ(seen.rawQuery, "x=%20&y");
    HeaderList expectedHeaders{{"Host", "t"}, {"X-B", "2"}, {"x-a", "1"}};
    EXPECT_EQ(seen.headers, expectedHeaders);
    EXPECT_TRUE(seen.remoteAddr.starts_with("127.0.0.1:")) << seen.remoteAddr;

    client.send(post("/echo", "hello"));
    auto second = client.readResponse();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "echo:hello");

    // A chunked body, then a HEAD whose answer has a length but no body, then two
    // pipelined requests: each response must end exactly where the next one starts.
    client.send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    auto chunked = client.readResponse();
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->body, "echo:abcde");

    client.send("HEAD /echo HTTP/1.1\r\nHost: t\r\n\r\n");
    // Passing true makes the reader take no body. The GET body "echo:" is 5 bytes, hence
    // Content-Length 5, but no bytes may follow on the wire.
    auto head = client.readResponse(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header("Content-Length"), "5");

    client.send(post("/echo", "p1") + post("/echo", "p2"));
    auto p1 = client.readResponse();
    auto p2 = client.readResponse();
    ASSERT_TRUE(p1 && p2);
    EXPECT_EQ(p1->body, "echo:p1");
    EXPECT_EQ(p2->body, "echo:p2");
    // Six handler calls: the first GET, the "hello" POST, the chunked POST, the HEAD, p1 and p2.
    EXPECT_EQ(calls_, 6);
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimAnswerBeforeTheBody) {
    start();
    TestClient client(port_);
    // Only the head is sent. The body is held back until the 100 answer arrives, which the reader
    // returns without a body because its status is below 200.
    client.send("POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    auto interim = client.readResponse();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    client.send("hello");
    auto final = client.readResponse();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->body, "echo:hello");
}

TEST_F(ServerTest, Http10ConnectionsFollowTheirKeepAliveHeader) {
    start();
    {
        TestClient client(port_);
        // An HTTP/1.0 request without keep-alive must be answered and then closed.
        client.send("GET /echo HTTP/1.0\r\n\r\n");
        auto res = client.readResponse();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_TRUE(client.waitForClose());
    }
    {
        TestClient client(port_);
        client.send("GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        auto res = client.readResponse();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->header("Connection"), "keep-alive");
        // The connection survived the first answer; this second request, without the header, still
        // gets an answer.
        client.send("GET /echo HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(client.readResponse());
    }
}

TEST_F(ServerTest, LargeAuthorizationHeaderIsAccepted) {
    start();
    TestClient client(port_);
    // The token is 65,536 'A's after "Negotiate ". The refused-request test expects a 200 KiB head
    // to get 431, so the head limit must lie between the two.
    std::string token = "Negotiate " + std::string(64 << 10, 'A');
    client.send("GET /echo HTTP/1.1\r\nHost: t\r\nAuthorization: " + token + "\r\n\r\n");
    auto res = client.readResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(lastRequest().header("Authorization"), token);
}

TEST_F(ServerTest, RefusedRequestsNeverReachTheHandler) {
    struct Case {
        std::string name;
        std::string request;
        int status;
        std::string bodyPart;
    };
    // Each case needs a fresh connection because every refusal closes it. In the chunked case each
    // 0x258 = 600-byte chunk is under the 1024-byte limit, but together they reach 1,200 and are
    // refused.
    const Case cases[] = {
        {"body over the limit", post("/echo", std::string(2048, 'x')), 413, "exceeds 1024 bytes"},
        {"chunked body over the limit",
         "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" + std::string(600, 'x') +
             "\r\n258\r\n" + std::string(600, 'x') + "\r\n0\r\n\r\n",
         413, "exceeds 1024 bytes"},
        {"head over the limit", "GET /echo HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(200 << 10, 'b') + "\r\n\r\n",
         431, "431 Request Header Fields Too Large"},
        {"malformed escape in the path", get("/echo%zz"), 400, "400 Bad Request"},
        {"malformed request line", "NOT-HTTP\r\n\r\n", 400, "400 Bad Request"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient client(port_);
        client.send(c.request);
        auto res = client.readResponse();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_NE(res->body.find(c.bodyPart), std::string::npos) << res->body;
        EXPECT_EQ(res->header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(res->header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(res->header("Connection"), "close");
        EXPECT_TRUE(client.waitForClose());
    }
    // None of the five refused requests reached the handler.
    EXPECT_EQ(calls_, 0);
}

TEST_F(ServerTest, HandlerExceptionAnswers500AndTheConnectionLivesOn) {
    start();
    TestClient client(port_);
    client.send(get("/throw"));
    auto failed = client.readResponse();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->body, "500 Internal Server Error\n");
    EXPECT_EQ(failed->header("Content-Type"), "text/plain; charset=utf-8");

    // The same connection still serves a request after the 500.
    client.send(get("/echo"));
    auto next = client.readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

TEST_F(ServerTest, ServerFramesTheResponseWhateverTheHandlerSet) {
    start();
    TestClient client(port_);

    client.send(get("/frame?204"));
    auto noContent = client.readResponse();
    ASSERT_TRUE(noContent);
    EXPECT_EQ(noContent->status, 204);
    // The reader takes no body after a 204. If the server had still sent "abc", the next response
    // below would be parsed from those bytes.
    EXPECT_FALSE(noContent->header("Content-Length"));

    // The 204 carried no body: the next answer starts right after its head.
    client.send(get("/frame?length"));
    auto length = client.readResponse();
    ASSERT_TRUE(length);
    EXPECT_EQ(length->status, 200);
    EXPECT_EQ(length->header("Content-Length"), "3");
    EXPECT_FALSE(length->header("Transfer-Encoding"));
    EXPECT_EQ(length->body, "abc");

    client.send(get("/frame?headers"));
    auto headers = client.readResponse();
    ASSERT_TRUE(headers);
    // The CR and LF became two spaces, so "X-Injected" stayed inside the value.
    EXPECT_EQ(headers->header("X-Note"), "a  X-Injected: yes");
    EXPECT_FALSE(headers->header("X-Injected"));
    EXPECT_FALSE(headers->header("Bad Name"));
    EXPECT_EQ(headers->header("Date"), "Mon, 02 Jan 2006 15:04:05 GMT");

    client.send(get("/frame?599"));
    auto unknown = client.readResponse();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 599);
    EXPECT_EQ(unknown->body, "abc");

    client.send(get("/frame?close"));
    auto closing = client.readResponse();
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->body, "abc");
    EXPECT_TRUE(client.waitForClose());
}

TEST_F(ServerTest, BlockingHandlerDoesNotHoldUpOtherConnections) {
    auto options = testOptions();
    // With one I/O thread, a handler running on that thread would stall the second connection
    // until the 500 ms sleep ended. sleepFinished_ still false shows the answer came during the
    // sleep.
    options.ioThreads = 1;
    start(options);
    TestClient sleeper(port_);
    sleeper.send(get("/sleep"));
    waitUntilSleeping();

    TestClient other(port_);
    other.send(get("/echo"));
    auto res = other.readResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(sleepFinished_);
}

TEST_F(ServerTest, GracefulShutdownLetsTheRunningRequestFinish) {
    start();
    TestClient busy(port_);
    busy.send(get("/sleep"));
    waitUntilSleeping();

    // True means the running request ended before the 10 s deadline. Its answer, marked
    // Connection: close, is read from the socket afterwards.
    EXPECT_TRUE(server_->shutdown(Clock::now() + 10s));
    auto res = busy.readResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "slept");
    EXPECT_EQ(res->header("Connection"), "close");
    EXPECT_TRUE(busy.waitForClose());
    joinServe();
    // Once serve has returned, nothing listens on the port, so a connect is refused.
    EXPECT_EQ(test::connectError(port_), ECONNREFUSED);
}

TEST_F(ServerTest, IdleConnectionsDoNotHoldUpShutdown) {
    start();  // idle timeout 30 s: only the shutdown can end these connections quickly
    TestClient kept(port_);
    kept.send(get("/echo"));
    ASSERT_TRUE(kept.readResponse());
    TestClient silent(port_);  // connected, never sends a byte

    auto started = Clock::now();
    EXPECT_TRUE(server_->shutdown(started + 10s));
    // Well under 5 s: shutdown waited neither for the 30 s idle timeout nor for the silent
    // connection.
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_TRUE(kept.waitForClose());
    EXPECT_TRUE(silent.waitForClose());
    joinServe();
}

TEST_F(ServerTest, ShutdownPastTheDeadlineReportsFalseAndCloseDropsTheRequest) {
    sleepFor_ = 1500ms;
    start();
    TestClient busy(port_);
    busy.send(get("/sleep"));
    waitUntilSleeping();

    // The handler is still in its 1500 ms sleep at the 100 ms deadline, so shutdown reports false.
    // close then drops the connection with no answer.
    EXPECT_FALSE(server_->shutdown(Clock::now() + 100ms));
    server_->close();
    EXPECT_FALSE(busy.readResponse());  // dropped without an answer
    joinServe();
    EXPECT_FALSE(sleepFinished_);  // serve() did not wait for the handler
}

TEST_F(ServerTest, TimeoutsBoundTheHeadAndTheIdleTimeButNotASlowBody) {
    auto options = testOptions();
    options.readHeaderTimeout = 200ms;
    options.idleTimeout = 200ms;
    start(options);

    {
        SCOPED_TRACE("half a head");
        TestClient client(port_);
        // The head lacks its closing blank line, so only readHeaderTimeout can end this
        // connection.
        client.send("GET /echo HTTP/1.1\r\nHost: t\r\n");
        EXPECT_TRUE(client.waitForClose());
    }
    {
        SCOPED_TRACE("idle after a request");
        TestClient client(port_);
        client.send(get("/echo"));
        ASSERT_TRUE(client.readResponse());
        EXPECT_TRUE(client.waitForClose());
    }
    {
        SCOPED_TRACE("slow body");
        TestClient client(port_);
        // The last two body bytes arrive 500 ms later, past both 200 ms timeouts, and the request
        // is still served.
        client.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nab");
        std::this_thread::sleep_for(500ms);
        client.send("cd");
        auto res = client.readResponse();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "echo:abcd");
    }
    // Two calls: the idle case and the slow body. The half head never reached the handler.
    EXPECT_EQ(calls_, 2);
}

TEST_F(ServerTest, ListenReportsTheAddressInUse) {
    start();
    auto options = testOptions();
    options.address = "0.0.0.0";
    options.port = std::to_string(port_);
    Server second(options, Router{});
    try {
        second.listen();
        FAIL() << "listen succeeded on a port in use";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.message(), "listen tcp :" + options.port + ": bind: address already in use");
    }
}

}  // namespace
}  // namespace lumo::http
