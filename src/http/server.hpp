#pragma once
// The HTTP/1.1 server. Connections are read and written asynchronously on a small
// I/O thread pool, so idle keep-alive connections hold no thread; handlers may block
// (databases, outgoing HTTP) and run on a bounded pool of worker threads.
//
// Each request is routed as soon as its head is read; answers that need no handler
// (404, 405, 301, 400, 413, 431) are given on the I/O threads, so they stay prompt while
// every worker is busy. The route decides how the body is taken (router.hpp); the body
// of a request without a handler is read past, never stored. A request carries a
// cancellation token that fires when its client goes away before the answer is
// written, or when a shutdown stops waiting for it.
//
// A head whose body framing two parties could read differently (a transfer coding
// that does not end in chunked, one next to a Content-Length, a HTTP/1.1 head without
// exactly one Host) is answered 400 and its connection closed, as is a malformed
// chunked body; chunk extensions and trailers are read past within small limits.
//
// The server frames every response itself: Content-Length and Connection are set by
// the server (a handler's Content-Length, Transfer-Encoding and Connection are
// replaced; "Connection: close" from a handler ends the connection), a Date header is added
// unless the handler set one, 204/304 answers carry no body and a HEAD answer carries
// only the head. Header values lose CR and LF, and headers whose names are not valid
// tokens are dropped, so that no handler can split a response. A handler that throws,
// or sets a status outside 200–999, is answered 500 in the plain-text error form and
// logged.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace lumo::http {

struct ServerOptions {
    std::string address = "0.0.0.0";
    std::string port = "8080";            // as configured: a service name or number
    size_t workerThreads = 16;            // handlers running at once
    size_t ioThreads = 1;
    size_t maxConnections = 50000;        // open connections; more are refused at once (503)
    size_t headerLimit = 1 << 20;         // bytes of the request head; larger → 431
    size_t bodyLimit = 64u << 20;         // bytes of a body taken into memory; larger → 413
    size_t chunkExtensionBytes = 16 << 10;  // chunk extensions of one request; more → 413
    size_t trailerBytes = 16 << 10;       // the trailer of a chunked body; more → 431
    // Time to receive a request head (from accept, or from the first byte of a later
    // request on a kept-alive connection). Zero: no limit.
    std::chrono::milliseconds readHeaderTimeout{std::chrono::seconds(30)};
    // Time a kept-alive connection may wait for its next request. Zero: no limit.
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
    // Time a request body may make no progress: slow links may take as long as they
    // need for a large upload, as long as bytes keep arriving. Zero: no limit.
    std::chrono::milliseconds bodyTimeout{std::chrono::seconds(30)};
    // Time an answer may make no progress because the client does not read it.
    // Zero: no limit.
    std::chrono::milliseconds writeTimeout{std::chrono::seconds(60)};
};

class Server {
public:
    Server(ServerOptions options, Router router);
    // Closes the server and waits for running handlers. serve() must have returned.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; throws core::Error with the listen error, in the form
    // "listen tcp :8080: bind: address already in use" (the host is left out when it
    // is a wildcard address). An empty address listens on IPv6 and IPv4 together.
    void listen();
    // Port actually bound (useful when the configured port is "0").
    unsigned short boundPort() const;
    // Serves until shutdown() or close(); throws core::Error on a serving failure.
    // Listens first when listen() was not called. Returns at once when the server was
    // already stopped. Runs the I/O threads (this one among them) and returns once the
    // last connection is gone after shutdown(), or right after close().
    void serve();
    // Graceful stop: closes the listener at once, closes idle connections, lets running
    // requests finish and their responses go out. Returns false when the deadline
    // passed first (connections are still open then, and the running requests'
    // cancellation tokens have fired). A connection that has not sent
    // a byte of its next request counts as idle. Callable from any thread but a handler.
    bool shutdown(std::chrono::steady_clock::time_point deadline);
    // Closes the listener and drops every connection at once. The cancellation tokens
    // of running requests fire; their handlers finish on their worker threads, but
    // their responses are not sent.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumo::http
