// What one client can take from the server: memory, time, workers and connections,
// and the framing of requests, each tried over a real socket. Waits are bounded
// generously and end on the condition itself, never on a fixed sleep.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include "core/error.hpp"
#include "server_fixture.hpp"
#include "test_client.hpp"

namespace lumo::http {
namespace {

// The stalled uploads below send 96 MiB; kept bodies would show as that much growth.
// Under the address sanitizer freed buffers (the test clients' among them) stay in its
// quarantine, so the bound is wider there, still well below what kept bodies would take.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMO_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(LUMO_TEST_ASAN)
constexpr size_t kStalledUploadGrowth = 64u << 20;
#else
constexpr size_t kStalledUploadGrowth = 24u << 20;
#endif

using namespace std::chrono_literals;
using test::get;
using test::post;
using test::testOptions;
using test::TestClient;

constexpr auto kBound = 10s;  // generous bound of every wait below

// The second field of /proc/self/statm is the resident set in pages, turned into bytes with the
// page size. If the read fails, resident stays 0 and so does the result.
size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Sends `head`, then up to `filler` bytes of 'a' in 1 MiB blocks, then `tail`, as
// long as the server takes them.
void flood(TestClient& client, const std::string& head, size_t filler, const std::string& tail) {
    // The flood ends at the first send that fails, so a server that has answered and stopped
    // taking data never gets the tail.
    if (!client.trySend(head)) return;
    const std::string block(1 << 20, 'a');
    // Whole blocks are sent, so the filler is rounded up to a multiple of 1 MiB: 64 << 20 is
    // exactly 64 blocks and 24 << 20 is 24.
    for (size_t sent = 0; sent < filler; sent += block.size()) {
        if (!client.trySend(block)) return;
    }
    client.trySend(tail);
}

// Counts the handlers that have started; lets a test wait until enough have.
class Gate {
public:
    // notify_all wakes every waiter, because each may be waiting for a different count.
    void enter() {
        std::lock_guard lock(mutex_);
        ++entered_;
        changed_.notify_all();
    }
    // Returns false if count is not reached within kBound. The predicate also covers a count
    // reached before the wait begins.
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return entered_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
};

class ServerLimitsTest : public test::ServerFixture {
protected:
    // Blocked handlers are released before the base TearDown, whose server reset waits for running
    // handlers and would otherwise never return.
    void TearDown() override {
        release();
        ServerFixture::TearDown();
    }

    // A promise takes set_value only once, so released_ lets both the test and TearDown call this.
    void release() {
        if (!released_) {
            released_ = true;
            release_.set_value();
        }
    }

    // Counts calls so a test can show that no handler ran, and echoes the body size the handler
    // saw.
    Handler counting(std::string answer) {
        return [this, answer](Request& req, Response& res) {
            ++calls_;
            res.body = answer + ":" + std::to_string(req.body.size());
        };
    }

    // Blocks until the test releases it.
    Handler blocking() {
        // Announces its start through gate_ before blocking, so a test can wait until the workers
        // are occupied.
        return [this](Request&, Response& res) {
            gate_.enter();
            releaseSignal_.wait();
            res.body = "released";
        };
    }

    std::atomic<int> calls_{0};
    Gate gate_;
    std::promise<void> release_;
    // Initialised after release_ because it is declared after it; being shared, every blocked
    // handler waits on the same release.
    std::shared_future<void> releaseSignal_ = release_.get_future().share();
    bool released_ = false;
};

// Each case puts 64 MiB into one chunk-extension or trailer line, or into extensions spread over
// chunks. It expects a refusal, a closed connection, and less than 16 MiB of resident growth.
TEST_F(ServerLimitsTest, ChunkLinesAndTrailersCannotGrowMemory) {
    struct Case {
        std::string name;
        std::string head;  // the filler follows it
        std::string tail;
        int status;
    };
    const std::string chunkedHead = " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The extension cases get 413 although each chunk carries one byte of data. The trailer case
    // gets 431 even on a path with no route.
    const Case cases[] = {
        {"trailer", "POST /echo" + chunkedHead + "0\r\nX-T: ", "\r\n\r\n", 431},
        {"extension", "POST /echo" + chunkedHead + "1;e=", "\r\nx\r\n0\r\n\r\n", 413},
        {"extensions of many chunks", "POST /echo" + chunkedHead + "1;e=" + std::string(9000, 'a') + "\r\nx\r\n1;e=",
         "\r\nx\r\n0\r\n\r\n", 413},
        {"trailer, unknown path", "POST /nowhere" + chunkedHead + "0\r\nX-T: ", "\r\n\r\n", 431},
    };
    Router router;
    router.add("/echo", {"POST"}, counting("echo"));
    auto options = testOptions();
    // 1 MiB of body is still far below the 64 MiB sent, so the filler alone has to be what gets
    // refused.
    options.bodyLimit = 1 << 20;
    start(std::move(router), options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = residentBytes();
        TestClient client(port_, kBound);
        flood(client, c.head, 64 << 20, c.tail);
        auto res = client.readResponse();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_TRUE(client.waitForClose());
        EXPECT_LT(residentBytes(), before + (16 << 20));
    }
    // None of the cases may reach the handler.
    EXPECT_EQ(calls_, 0);
}

TEST_F(ServerLimitsTest, StalledUploadsHoldNoMemoryAndAreDropped) {
    std::promise<std::string> streamError;
    Router router;
    router.add("/mem", {"POST"}, counting("mem"));
    router.add(
        "/stream", {"POST"},
        [&](Request& req, Response&) {
            try {
                // Drains until next gives an empty piece. The server's cut-off of the stalled body
                // must surface here as a core::Error, whose text goes out through streamError.
                while (!req.bodyReader->next().empty()) {
                }
                streamError.set_value("");
            } catch (const core::Error& e) {
                streamError.set_value(e.what());
            }
        },
        BodyMode::stream);
    auto options = testOptions();
    options.bodyLimit = 64 << 20;
    // bodyLimit of 64 MiB lets the announced length pass the size check, so only the 1 s
    // bodyTimeout can end the stall.
    options.bodyTimeout = 1s;
    start(std::move(router), options);

    // Uploads that announce 64 MiB and stall after 24: neither a body read past nor a
    // streamed one is kept.
    size_t before = residentBytes();
    std::vector<std::unique_ptr<TestClient>> stalled;
    // Three uploads go to a path without a route, whose body the server reads past, and one goes
    // to the streaming route. Each announces 64 MiB, sends 24 blocks of 1 MiB and then stops.
    for (const char* target : {"/nowhere", "/nowhere", "/nowhere", "/stream"}) {
        stalled.push_back(std::make_unique<TestClient>(port_, kBound));
        flood(*stalled.back(),
              std::string("POST ") + target + " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(64 << 20) +
                  "\r\n\r\n",
              24 << 20, "");
    }
    // Measured while all four uploads are still open, so bodies kept in memory would show as 96
    // MiB of growth.
    EXPECT_LT(residentBytes(), before + kStalledUploadGrowth);

    // A body into memory that stalls is dropped as well; no handler sees it.
    stalled.push_back(std::make_unique<TestClient>(port_, kBound));
    // Announces 1000 bytes but sends 3, so only the body timeout can end this request.
    stalled.back()->send("POST /mem HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\nabc");
    for (auto& client : stalled) EXPECT_TRUE(client->waitForClose());
    auto streamed = streamError.get_future();
    ASSERT_EQ(streamed.wait_for(kBound), std::future_status::ready);
    EXPECT_NE(streamed.get(), "");  // the streaming handler learnt that the body broke off
    EXPECT_EQ(calls_, 0);
}

TEST_F(ServerLimitsTest, AnswersTheClientDoesNotReadAreDropped) {
    Router router;
    router.add("/big", {"GET"}, [](Request&, Response& res) { res.body.assign(1 << 20, 'b'); });
    auto options = testOptions();
    options.writeTimeout = 500ms;
    start(std::move(router), options);

    TestClient client(port_, 1s);
    std::string batch;
    // 100 pipelined GETs per send, each answered with 1 MiB, so unread answers pile up quickly.
    for (int i = 0; i < 100; ++i) batch += get("/big");
    // Pipelines until the server stops taking requests, reading nothing.
    while (client.trySend(batch)) {
    }
    // POLLRDHUP reports that the peer closed its side; poll returning 1 within kBound shows the
    // server dropped the connection.
    pollfd ended{client.fd(), POLLRDHUP, 0};
    EXPECT_EQ(::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())), 1);
}

TEST_F(ServerLimitsTest, ConnectionsBeyondTheCapAreRefusedAtOnce) {
    Router router;
    router.add("/echo", {}, counting("echo"));
    auto options = testOptions();
    options.maxConnections = 2;
    start(std::move(router), options);

    auto first = std::make_unique<TestClient>(port_);
    TestClient second(port_);
    second.send(get("/echo"));
    // A full answer on the second connection shows that it and first are both enrolled before the
    // third connects.
    ASSERT_TRUE(second.readResponse());  // both are enrolled by now

    TestClient refused(port_);
    refused.trySend(get("/echo"));
    auto answer = refused.readToEnd();
    ASSERT_TRUE(answer);  // closed, not left waiting
    // A bare close and an immediate 503 both pass, as long as the refused client is not kept
    // waiting.
    EXPECT_TRUE(answer->empty() || answer->starts_with("HTTP/1.1 503 ")) << *answer;

    // A place that frees up is taken again.
    first.reset();
    bool served = false;
    // The freed place may take a moment to be noticed, so fresh connections are tried until one
    // gets 200 or kBound runs out.
    for (auto until = std::chrono::steady_clock::now() + kBound; !served && std::chrono::steady_clock::now() < until;) {
        TestClient next(port_);
        next.trySend(get("/echo"));
        auto res = next.readResponse();
        served = res && res->status == 200;
    }
    EXPECT_TRUE(served);
}

TEST_F(ServerLimitsTest, AmbiguousOrMalformedFramingGetsOneAnswerAndTheConnectionEnds) {
    struct Case {
        std::string name;
        std::string request;  // a smuggled request follows it
        int status;
    };
    auto withCoding = [](std::string coding) {
        return "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: " + coding + "\r\n\r\n";
    };
    // Each request's framing is refused, so the GET sent after it must not be parsed as a second
    // request. Chunk size 401 is hex for 1025, one byte over the 1024-byte body limit. The
    // 17-digit size 10000000000000000 is 2^64 and cannot fit in 64 bits.
    const Case cases[] = {
        {"last coding not chunked", withCoding("chunked, identity"), 400},
        {"gzip alone", withCoding("gzip"), 400},
        {"identity", withCoding("identity"), 400},
        {"chunked twice", withCoding("chunked, chunked") + "0\r\n\r\n", 400},
        {"two fields, chunked first", withCoding("chunked\r\nTransfer-Encoding: gzip"), 400},
        {"coding this server cannot decode", withCoding("gzip, chunked") + "0\r\n\r\n", 501},
        {"with a length", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
        {"in HTTP/1.0", "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"no Host", "GET /echo HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET /echo HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"bare LF after a chunk size", withCoding("chunked") + "3\nabc\n0\n\n", 400},
        {"bare LF after chunk data", withCoding("chunked") + "3\r\nabc\n0\r\n\r\n", 400},
        {"bare LF in a trailer", withCoding("chunked") + "0\r\nX: 1\n\r\n", 400},
        {"chunk size beyond 64 bits", withCoding("chunked") + "10000000000000000\r\n", 400},
        {"chunk size missing", withCoding("chunked") + ";x\r\n", 400},
        {"chunk over the body limit", withCoding("chunked") + "401\r\n", 413},
    };
    Router router;
    router.add("/echo", {}, counting("echo"));
    start(std::move(router));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient client(port_);
        client.send(c.request + get("/echo"));
        auto res = client.readResponse();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(client.readToEnd(), "");  // nothing more: the smuggled request got no answer
    }
    EXPECT_EQ(calls_, 0);
}

TEST_F(ServerLimitsTest, AnswersWithoutAHandlerComeWhileEveryWorkerIsBusy) {
    Router router;
    router.add("/block", {"GET", "POST"}, blocking());
    auto options = testOptions();
    options.workerThreads = 2;
    start(std::move(router), options);
    std::vector<std::unique_ptr<TestClient>> busy;
    for (int i = 0; i < 4; ++i) {  // two running, two waiting for a worker
        busy.push_back(std::make_unique<TestClient>(port_, kBound));
        busy.back()->send(get("/block"));
    }
    // Both workers are inside the handler from here on, so every case below is answered while no
    // worker is free.
    ASSERT_TRUE(gate_.waitFor(2));

    struct Case {
        std::string request;
        int status;
    };
    // Each answer is decided from the request line, headers or announced length alone. A 2000-byte
    // body is over the 1024-byte limit, and a 200 KiB header is over the 128 KiB limit.
    const Case cases[] = {
        {get("/nowhere"), 404},
        {post("/nowhere", "a body read past"), 404},
        {"PUT /block HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n", 405},
        {get("/block/"), 301},
        {get("//block"), 301},
        {post("/block", std::string(2000, 'x')), 413},
        {"GET /block HTTP/1.1\r\nHost: t\r\nX: " + std::string(200 << 10, 'x') + "\r\n\r\n", 431},
        {"OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n", 405},
        {"GET * HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"GET relative HTTP/1.1\r\nHost: t\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 30));
        TestClient client(port_, kBound);
        client.send(c.request);
        auto res = client.readResponse();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
    }
    // An unknown path's body is read past, and the connection carries on.
    TestClient kept(port_, kBound);
    // Two requests go on one connection; a second 404 shows the 3-byte body of the first was
    // skipped rather than read as a request.
    kept.send(post("/nowhere", "abc") + get("/nowhere"));
    auto first = kept.readResponse();
    auto second = kept.readResponse();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->status, 404);

    // After release, the two running and the two queued handlers all finish, each answering
    // "released".
    release();
    for (auto& client : busy) {
        auto res = client->readResponse();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "released");
    }
}

// A handler that waits for its request to be cancelled and reports whether it was.
class CancelObserver {
public:
    // Registers with onCancel before announcing its start, so a cancel that comes right after
    // waitStarted is not missed. observed_ is set once, so each observer serves a single request.
    Handler handler() {
        return [this](Request& req, Response& res) {
            std::promise<void> cancelled;
            auto registration = req.cancel->onCancel([&] { cancelled.set_value(); });
            started_.enter();
            // The wait is bounded by kBound, so a cancel that never comes fails the test instead
            // of hanging it.
            bool seen = cancelled.get_future().wait_for(kBound) == std::future_status::ready;
            observed_.set_value(seen && req.cancel->cancelled());
            res.body = "done";
        };
    }
    bool waitStarted() { return started_.waitFor(1); }
    bool observed() {
        auto future = observed_.get_future();
        // Waits 5 s longer than the handler's own kBound wait, so a false result still arrives.
        return future.wait_for(kBound + 5s) == std::future_status::ready && future.get();
    }

private:
    Gate started_;
    std::promise<bool> observed_;
};

TEST_F(ServerLimitsTest, ARequestWhoseClientLeavesIsCancelled) {
    struct Case {
        std::string name;
        std::string request;
    };
    const Case cases[] = {
        {"no body", get("/wait")},
        {"body into memory", post("/wait", "abc")},
        {"streamed body", post("/wait-stream", "abc")},
    };
    // Each case starts its own server and tears it down at the end, because assigning a new thread
    // to a serving_ that can still be joined would terminate the process.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CancelObserver observer;
        Router router;
        router.add("/wait", {}, observer.handler());
        router.add(
            "/wait-stream", {},
            [&observer](Request& req, Response& res) {
                // The streaming route drains the body first, so the client leaves after its body
                // has been read in full.
                while (!req.bodyReader->next().empty()) {
                }
                observer.handler()(req, res);
            },
            BodyMode::stream);
        start(std::move(router));
        {
            TestClient client(port_);
            client.send(c.request);
            ASSERT_TRUE(observer.waitStarted());
        }  // the client goes away while its handler runs
        EXPECT_TRUE(observer.observed());
        TearDown();
    }
}

TEST_F(ServerLimitsTest, AShutdownPastItsDeadlineCancelsRunningRequests) {
    CancelObserver observer;
    Router router;
    router.add("/wait", {}, observer.handler());
    start(std::move(router));
    TestClient client(port_);
    client.send(get("/wait"));
    ASSERT_TRUE(observer.waitStarted());
    // The handler waits up to kBound, so the 50 ms deadline passes with it still running. shutdown
    // returns false, and the running request must still see its cancel.
    EXPECT_FALSE(server_->shutdown(std::chrono::steady_clock::now() + 50ms));
    EXPECT_TRUE(observer.observed());
}

TEST_F(ServerLimitsTest, StreamingRoutesTakeBodiesBeyondTheMemoryLimitPieceByPiece) {
    std::atomic<size_t> largestPiece{0};
    Router router;
    router.add(
        "/upload", {"POST"},
        [&](Request& req, Response& res) {
            if (req.rawQuery == "refuse") {  // answers without reading the body
                res.status = 403;
                return;
            }
            size_t total = 0, sum = 0;
            for (auto piece = req.bodyReader->next(); !piece.empty(); piece = req.bodyReader->next()) {
                total += piece.size();
                largestPiece = std::max(largestPiece.load(), piece.size());
                for (char c : piece) sum += static_cast<unsigned char>(c);
            }
            res.body = std::to_string(total) + " " + std::to_string(sum);
        },
        BodyMode::stream);
    start(std::move(router));  // memory limit: 1024 bytes

    std::string body;
    // 3 MiB is 3072 times the 1024-byte memory limit. The total and byte sum in the answer show
    // that every byte arrived.
    for (int i = 0; i < (3 << 20); ++i) body.push_back(static_cast<char>('a' + i % 26));
    size_t sum = 0;
    for (char c : body) sum += static_cast<unsigned char>(c);
    const std::string expected = std::to_string(body.size()) + " " + std::to_string(sum);

    TestClient client(port_, kBound);
    client.send(post("/upload", body));
    auto plain = client.readResponse();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body, expected);

    std::string chunked = "POST /upload HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 3 MiB is 3145728 bytes, which makes 31 chunks of 100000 bytes (hex 186a0) and a last one of
    // 45728. Each chunk carries an extension ';n=v', and a trailer follows the zero chunk.
    for (size_t at = 0; at < body.size(); at += 100000) {
        auto piece = body.substr(at, 100000);
        char size[32];
        std::snprintf(size, sizeof size, "%zx;n=v\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    client.send(chunked + "0\r\nX-Trailer: 1\r\n\r\n");
    auto fromChunks = client.readResponse();
    ASSERT_TRUE(fromChunks);
    EXPECT_EQ(fromChunks->body, expected);
    EXPECT_LE(largestPiece.load(), size_t(1) << 20);  // pieces, never the whole body

    // 100 Continue comes when the handler first reads; a refusal that reads nothing
    // gets its answer without one, and the unread body ends the connection.
    TestClient waiting(port_, kBound);
    waiting.send("POST /upload HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    auto interim = waiting.readResponse();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    waiting.send("abc");
    auto final = waiting.readResponse();
    ASSERT_TRUE(final);
    // 'abc' has length 3 and byte sum 97 + 98 + 99 = 294.
    EXPECT_EQ(final->body, "3 294");

    TestClient refused(port_, kBound);
    refused.send("POST /upload?refuse HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    auto refusal = refused.readResponse();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 403);
    // No 100 Continue was sent and the body stays unread, so the connection cannot carry another
    // request and must close.
    EXPECT_TRUE(refused.waitForClose());
}

}  // namespace
}  // namespace lumo::http
