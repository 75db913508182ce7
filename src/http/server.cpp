// The only translation unit of the server that sees Beast and Asio.
//
// Threads: the I/O threads run the listener and every connection, each connection on
// its own strand, so a connection's state is touched by one thread at a time. A parsed
// request moves to the worker pool, the handler runs there, and the response is posted
// back to the connection's strand to be written. The public methods touch connections
// only by posting to their strands; the registry of live connections is guarded by
// the core's mutex.

#include "http/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "core/error.hpp"
#include "core/logger.hpp"
#include "core/os_error.hpp"
#include "http/body_decoder.hpp"
#include "http/path.hpp"

namespace lumo::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// How long a closing connection keeps reading what the client still sends after the
// last response. Closing with unread input makes the kernel send a reset, which can
// destroy the response before the client has read it (the 413 answer in particular).
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr auto kFirstAcceptRetry = std::chrono::milliseconds(5);
constexpr auto kMaxAcceptRetry = std::chrono::milliseconds(1000);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The answer to a connection beyond the cap, written before it is closed.
constexpr std::string_view kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 24\r\nConnection: close\r\n\r\n503 Service Unavailable\n";

std::string_view toStd(beast::string_view text) { return {text.data(), text.size()}; }

// Operating-system errors in the lower-case wording of the rest of the system
// ("address already in use"); resolver errors as the resolver words them.
std::string errorText(const beast::error_code& ec) {
    if (ec.category() == boost::system::system_category()) return core::osErrorText(ec.value());
    return ec.message();
}

std::string formatEndpoint(const tcp::endpoint& endpoint) {
    asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    std::string host = address.to_string();
    if (address.is_v6()) host = "[" + host + "]";
    return host + ":" + std::to_string(endpoint.port());
}

// The host part of listen messages: wildcard addresses are written as nothing
// (":8080"), like the listen address of the configuration.
std::string listenName(const ServerOptions& options) {
    const std::string& host = options.address;
    if (host.empty() || host == "0.0.0.0" || host == "::") return ":" + options.port;
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + options.port;
    return host + ":" + options.port;
}

bool isTemporaryAcceptError(const beast::error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    switch (ec.value()) {
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case EINTR: case EAGAIN:
        case EPROTO: case EPERM:
            return true;
        default:
            return false;
    }
}

// A request the parser refused (as opposed to a peer that went away mid-request).
bool isMalformedRequest(const beast::error_code& ec) {
    static const auto& httpCategory = beast::error_code(bhttp::error::bad_method).category();
    return ec.category() == httpCategory && ec != bhttp::error::end_of_stream &&
           ec != bhttp::error::partial_message;
}

bool isToken(std::string_view name) {
    static constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kTokenPunctuation.find(c) != std::string_view::npos;
    });
}

std::string withoutLineBreaks(std::string_view value) {
    std::string out(value);
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return out;
}

bool hasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        auto first = item.find_first_not_of(" \t");
        auto last = item.find_last_not_of(" \t");
        if (first != std::string_view::npos && equalsIgnoreCase(item.substr(first, last - first + 1), token)) {
            return true;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

bool handlerAsksToClose(const Response& res) {
    return std::any_of(res.headers.begin(), res.headers.end(), [](const auto& h) {
        return equalsIgnoreCase(h.first, "Connection") && hasToken(h.second, "close");
    });
}

// Parses a request head straight into the handlers' Request. Beast's own header
// container cannot hold a field value of 64 KiB, and Negotiate tokens from large
// directories come close to that; here the head limit alone bounds a field. The body
// is never given to this parser: BodyDecoder frames it.
class RequestReader final : public bhttp::basic_parser<true> {
public:
    Request request;  // method, target and headers
    unsigned version = 11;
    bool headRequest = false;
    int hostFields = 0;
    bool hasContentLength = false;
    std::optional<std::string> transferEncoding;  // every Transfer-Encoding field, joined

    bool expectsContinue() const {
        auto expect = request.header("Expect");
        return version >= 11 && expect && equalsIgnoreCase(*expect, "100-continue");
    }

private:
    void on_request_impl(bhttp::verb method, beast::string_view methodText, beast::string_view target,
                         int httpVersion, beast::error_code&) override {
        request.method = std::string(toStd(methodText));
        request.target = std::string(toStd(target));
        version = static_cast<unsigned>(httpVersion);
        headRequest = method == bhttp::verb::head;
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
    void on_field_impl(bhttp::field field, beast::string_view name, beast::string_view value,
                       beast::error_code&) override {
        if (field == bhttp::field::host) ++hostFields;
        if (field == bhttp::field::content_length) hasContentLength = true;
        if (field == bhttp::field::transfer_encoding) {
            transferEncoding = transferEncoding ? *transferEncoding + "," + std::string(toStd(value))
                                                : std::string(toStd(value));
        }
        request.headers.emplace_back(toStd(name), toStd(value));
    }
    void on_header_impl(beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
    size_t on_body_impl(beast::string_view, beast::error_code& ec) override {
        ec = bhttp::error::bad_method;  // never reached: the body is not parsed here
        return 0;
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
    size_t on_chunk_body_impl(std::uint64_t, beast::string_view, beast::error_code& ec) override {
        ec = bhttp::error::bad_method;
        return 0;
    }
    void on_finish_impl(beast::error_code&) override {}
};

// How the body of a request is framed, or the status that refuses the head.
struct Framing {
    int refusal = 0;  // 0: acceptable
    bool chunked = false;
    uint64_t length = 0;  // when not chunked
};

std::vector<std::string_view> splitList(std::string_view list) {
    std::vector<std::string_view> items;
    while (true) {
        auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        auto first = item.find_first_not_of(" \t");
        if (first != std::string_view::npos) items.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
        if (comma == std::string_view::npos) return items;
        list.remove_prefix(comma + 1);
    }
}

// A request whose framing two parties could read differently is refused and its
// connection closed, so that no body can pass as a second request: a transfer coding
// whose last coding is not chunked, one next to a Content-Length or in HTTP/1.0, and
// a HTTP/1.1 head without exactly one Host.
Framing framingOf(const RequestReader& reader) {
    Framing f;
    if (reader.hostFields > 1 || (reader.version >= 11 && reader.hostFields == 0)) {
        f.refusal = 400;
        return f;
    }
    if (reader.transferEncoding) {
        auto codings = splitList(*reader.transferEncoding);
        if (reader.version < 11 || reader.hasContentLength || codings.empty() ||
            !equalsIgnoreCase(codings.back(), "chunked")) {
            f.refusal = 400;
            return f;
        }
        for (size_t i = 0; i + 1 < codings.size(); ++i) {
            // chunked twice is malformed; any other coding before it is one this
            // server cannot decode.
            f.refusal = equalsIgnoreCase(codings[i], "chunked") ? 400 : 501;
            return f;
        }
        f.chunked = true;
        return f;
    }
    f.length = reader.content_length().value_or(0);
    return f;
}

void replaceWithInternalError(Response& res) {
    res = Response{};
    replyError(res, "500 Internal Server Error", 500);
}

// An answer as it goes on the wire: the head and the body, written as they are.
struct WireResponse {
    std::string head;
    std::string body;
};

// The handler's response as it goes on the wire (see server.hpp for the framing rules).
WireResponse toWire(Response& res, unsigned version, bool headRequest, bool keepAlive) {
    if (res.status < 200 || res.status > 999) {
        core::logLine("http: handler answered with invalid status " + std::to_string(res.status));
        replaceWithInternalError(res);
    }
    WireResponse out;
    std::string& head = out.head;
    head = version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    head += std::to_string(res.status);
    head += ' ';
    auto status = bhttp::int_to_status(static_cast<unsigned>(res.status));
    if (status == bhttp::status::unknown) {
        head += "status code " + std::to_string(res.status);
    } else {
        head += toStd(bhttp::obsolete_reason(status));
    }
    head += "\r\n";
    bool bodyAllowed = res.status != 204 && res.status != 304;
    bool hasDate = false;
    for (const auto& [name, value] : res.headers) {
        if (!isToken(name) || equalsIgnoreCase(name, "Transfer-Encoding") || equalsIgnoreCase(name, "Connection")) {
            continue;
        }
        // A 304 may describe the length of the representation it stands for.
        if (equalsIgnoreCase(name, "Content-Length") && res.status != 304) continue;
        hasDate = hasDate || equalsIgnoreCase(name, "Date");
        head += name + ": " + withoutLineBreaks(value) + "\r\n";
    }
    if (!hasDate) head += "Date: " + httpDate(std::chrono::system_clock::now()) + "\r\n";
    if (bodyAllowed) {
        head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
        if (!headRequest) out.body = std::move(res.body);
    }
    if (version >= 11 && !keepAlive) head += "Connection: close\r\n";
    if (version < 11 && keepAlive) head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return out;
}

// The body of a streaming route, between the connection's strand (which reads the
// socket only when the handler asks for more) and the handler's worker thread.
class StreamBody final : public BodyReader {
public:
    // Asks the connection for the next piece; false when the connection is gone.
    using RequestMore = std::function<bool()>;
    explicit StreamBody(RequestMore requestMore) : requestMore_(std::move(requestMore)) {}

    std::string_view next() override {
        std::unique_lock lock(mutex_);
        if (!ready_ && !ended_ && !error_) {
            if (!requested_) {
                requested_ = true;
                lock.unlock();
                bool asked = requestMore_();
                lock.lock();
                if (!asked && !error_) error_ = "http: the connection was closed";
            }
            changed_.wait(lock, [this] { return ready_ || ended_ || error_; });
        }
        if (ready_) {
            current_.swap(piece_);
            piece_.clear();
            ready_ = false;
            requested_ = false;
            return current_;
        }
        if (error_) throw core::Error(*error_);
        return {};
    }

    // On the strand.
    void deliver(std::string piece, bool last) {
        {
            std::lock_guard lock(mutex_);
            piece_ = std::move(piece);
            ready_ = !piece_.empty();
            ended_ = last;
            requested_ = false;
        }
        changed_.notify_all();
    }

    void fail(std::string why) {
        {
            std::lock_guard lock(mutex_);
            if (ended_ || error_) return;
            error_ = std::move(why);
        }
        changed_.notify_all();
    }

private:
    const RequestMore requestMore_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string piece_;    // delivered, not yet taken
    std::string current_;  // taken by the last next()
    bool ready_ = false;
    bool ended_ = false;
    bool requested_ = false;
    std::optional<std::string> error_;
};

class Connection;

// State shared by the listener, the connections and the public Server methods.
class ServerCore {
public:
    ServerCore(ServerOptions options, Router router);
    ~ServerCore();
    ServerCore(const ServerCore&) = delete;
    ServerCore& operator=(const ServerCore&) = delete;

    void listen();
    unsigned short boundPort() const { return port_.load(); }
    void serve();
    bool shutdown(Clock::time_point deadline);
    void close();

    // Used by connections.
    const ServerOptions& options() const { return options_; }
    const Router& router() const { return router_; }
    asio::thread_pool& workers() { return workers_; }
    void runHandler(const Handler& handler, Request& req, Response& res) const;
    enum class Enrolment { Enrolled, Stopping, Full };
    Enrolment enroll(const std::shared_ptr<Connection>& connection);
    void withdraw(Connection* connection);

private:
    void listenLocked();
    void openAndBind(const tcp::endpoint& endpoint, bool dualStack);
    [[noreturn]] void throwListenError(std::string_view step, const beast::error_code& ec);
    void runIoThreads();
    void runIo();
    void acceptNext();
    void onAccept(const beast::error_code& ec, tcp::socket socket);
    void onAcceptError(const beast::error_code& ec);
    std::vector<std::shared_ptr<Connection>> liveConnections();
    void beginStop(bool force);
    void cancelRunningRequests();
    void closeListenerLocked();
    void closeListenerOnStrand();

    const ServerOptions options_;
    const Router router_;

    // Guarded by mutex_. Declared before the I/O context: connections destroyed with
    // the context's queued handlers still withdraw from the registry.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
    bool listening_ = false;
    bool serving_ = false;
    bool stopping_ = false;
    bool listenerClosePosted_ = false;
    bool listenerClosed_ = false;
    std::optional<std::string> failure_;

    std::atomic<unsigned short> port_{0};
    asio::thread_pool workers_;
    asio::io_context io_;
    // Keeps the I/O threads running while a handler works and no I/O is pending.
    // Only touched while serving_ is true (it is emplaced and reset by serve()).
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning_;
    asio::strand<asio::io_context::executor_type> acceptStrand_;
    tcp::acceptor acceptor_;
    asio::steady_timer acceptRetry_;
    std::chrono::milliseconds retryDelay_{0};
};

// One client connection. Every member function runs on the connection's strand,
// except handle(), which runs on a worker thread and touches only the core.
//
// One request at a time: its head is read under the head timeout, routed, and its body
// taken the way the route wants it (into memory, read past, or handed on to the
// handler in pieces) with the body timeout on every read. While the handler runs with
// the whole body read, a read stays pending on the socket to notice a client that goes
// away; what it reads (a pipelined request) waits in the buffer. The answer is written
// under the write timeout on every write.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(ServerCore& core, tcp::socket socket)
        : core_(core),
          socket_(std::move(socket)),
          executor_(socket_.get_executor()),
          timer_(executor_),
          buffer_(core.options().headerLimit + 2 * kReadSize) {}
    ~Connection() {
        if (stream_) stream_->fail("http: the connection was closed");
        core_.withdraw(this);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const asio::any_io_executor& executor() const { return executor_; }

    void start() {
        beast::error_code ec;
        auto peer = socket_.remote_endpoint(ec);
        if (!ec) remoteAddr_ = formatEndpoint(peer);
        waitForRequest(true);
    }

    // Finish the request in progress, if any, then close.
    void stopGracefully() {
        stopping_ = true;
        if (phase_ == Phase::Idle) closeSocket();
    }

    void closeNow() { closeSocket(); }

    // A connection beyond the cap: never enrolled, closed at once.
    void refuse(std::string_view answer) {
        beast::error_code ignored;
        socket_.non_blocking(true, ignored);
        socket_.write_some(asio::buffer(answer.data(), answer.size()), ignored);
        socket_.close(ignored);
        phase_ = Phase::Closed;
    }

    // The server stops waiting for the request in progress.
    void cancelRequest() {
        if (cancel_) cancel_->cancel();
    }

private:
    static constexpr size_t kReadSize = 64 << 10;
    static constexpr size_t kPieceSize = 64 << 10;

    enum class Phase { Idle, ReadingHead, ReadingBody, Handling, Writing, Closing, Closed };
    enum class BodyUse { Memory, Discard, Stream };

    // The first request's head is timed from accept; a later one from its first byte,
    // while the wait before it is bounded by the idle timeout.
    void waitForRequest(bool first) {
        if (stopping_) {
            closeSocket();
            return;
        }
        phase_ = Phase::Idle;
        const auto& options = core_.options();
        setDeadline(first ? options.readHeaderTimeout : options.idleTimeout);
        if (buffer_.size() > 0) {  // a pipelined request is already here
            readHead(first);
            return;
        }
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), first](beast::error_code ec) {
            if (ec) {
                self->closeSocket();
                return;
            }
            self->readHead(first);
        });
    }

    void readHead(bool first) {
        if (phase_ == Phase::Closed) return;
        phase_ = Phase::ReadingHead;
        const auto& options = core_.options();
        if (!first) setDeadline(options.readHeaderTimeout);
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(
            std::min<size_t>(options.headerLimit, std::numeric_limits<std::uint32_t>::max())));
        // The body limit depends on the route; BodyDecoder applies it.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        bhttp::async_read_header(socket_, buffer_, *parser_,
                                 [self = shared_from_this()](beast::error_code ec, size_t) { self->onHead(ec); });
    }

    void onHead(const beast::error_code& ec) {
        if (ec) {
            onHeadError(ec);
            return;
        }
        clearDeadline();
        RequestReader& reader = *parser_;
        requestVersion_ = reader.version;
        requestKeepAlive_ = reader.keep_alive();
        headRequest_ = reader.headRequest;
        expectsContinue_ = reader.expectsContinue();
        continueSent_ = false;
        inputEnded_ = false;
        bodyFailure_.reset();
        Framing framing = framingOf(reader);
        Request req = std::move(reader.request);
        parser_.reset();
        if (framing.refusal == 501) {
            replyAndClose(501, "501 Not Implemented");
            return;
        }
        if (framing.refusal != 0) {
            replyAndClose(400, "400 Bad Request");
            return;
        }
        const auto& options = core_.options();
        bool hasBody = framing.chunked || framing.length > 0;
        auto limits = [&](uint64_t body) { return BodyLimits{body, options.chunkExtensionBytes, options.trailerBytes}; };

        if (req.target == "*") {
            // Only OPTIONS may ask about the server as a whole, and no route answers it.
            Response res;
            res.status = 405;
            if (req.method != "OPTIONS") replyError(res, "400 Bad Request", 400);
            decoder_ = framing.chunked ? BodyDecoder::chunked(limits(options.bodyLimit))
                                       : BodyDecoder::withLength(framing.length);
            answerWithoutHandler(std::move(res), hasBody, framing);
            return;
        }
        auto target = parseTarget(req.target);
        if (!target) {
            replyAndClose(400, "400 Bad Request");
            return;
        }
        req.path = std::move(target->path);
        req.rawPath = std::move(target->rawPath);
        req.rawQuery = std::move(target->rawQuery);
        req.remoteAddr = remoteAddr_;
        RouteMatch route = core_.router().resolve(req.method, req.rawPath, req.rawQuery);
        req.pathVars = std::move(route.pathVars);

        uint64_t bodyLimit = route.handler && route.bodyMode == BodyMode::stream
                                 ? std::numeric_limits<uint64_t>::max()
                                 : static_cast<uint64_t>(options.bodyLimit);
        decoder_ = framing.chunked ? BodyDecoder::chunked(limits(bodyLimit)) : BodyDecoder::withLength(framing.length);
        if (route.handler == nullptr) {
            answerWithoutHandler(std::move(route.answer), hasBody, framing);
            return;
        }
        handler_ = route.handler;
        if (!framing.chunked && framing.length > bodyLimit) {
            replyTooLarge();
            return;
        }
        if (route.bodyMode == BodyMode::stream) {
            std::weak_ptr<Connection> weak = weak_from_this();
            stream_ = std::make_shared<StreamBody>([weak] {
                auto self = weak.lock();
                if (!self) return false;
                asio::post(self->executor_, [self] { self->pumpStream(); });
                return true;
            });
            req.bodyReader = stream_;
            handOver(std::move(req));
            return;
        }
        bodyUse_ = BodyUse::Memory;
        phase_ = Phase::ReadingBody;
        request_ = std::move(req);
        request_.body.reserve(static_cast<size_t>(std::min<uint64_t>(framing.length, kReadSize)));
        if (hasBody && expectsContinue_) {
            writeContinue([](Connection& c) { c.continueBody(); });
        } else {
            continueBody();
        }
    }

    void onHeadError(const beast::error_code& ec) {
        parser_.reset();
        if (phase_ == Phase::Closed) return;
        if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
            replyAndClose(431, "431 Request Header Fields Too Large");
        } else if (isMalformedRequest(ec)) {
            replyAndClose(400, "400 Bad Request");
        } else {
            closeSocket();  // the peer went away, or a timeout or close() cut the read
        }
    }

    // 404, 405, 301 and the like: no worker is needed. A body is read past without
    // being kept, so that the connection can carry the next request; one that is too
    // large to be worth it, or waits for a 100 Continue, ends the connection instead.
    void answerWithoutHandler(Response res, bool hasBody, const Framing& framing) {
        if (!hasBody) {
            respondHere(std::move(res), requestKeepAlive_);
            return;
        }
        if (expectsContinue_ || (!framing.chunked && framing.length > core_.options().bodyLimit)) {
            respondHere(std::move(res), false);
            return;
        }
        bodyUse_ = BodyUse::Discard;
        phase_ = Phase::ReadingBody;
        pendingAnswer_ = std::move(res);
        continueBody();
    }

    // Takes the body into memory or reads past it, as far as the buffer goes, then
    // reads more from the socket.
    void continueBody() {
        if (phase_ == Phase::Closed) return;
        size_t used = decoder_->decode(bufferedText(), bodyUse_ == BodyUse::Memory ? &request_.body : nullptr);
        buffer_.consume(used);
        if (decoder_->failure()) {
            const auto& failure = *decoder_->failure();
            replyAndClose(failure.status, failure.text);
            return;
        }
        if (!decoder_->done()) {
            readMore([](Connection& c) { c.continueBody(); });
            return;
        }
        clearDeadline();
        if (bodyUse_ == BodyUse::Discard) {
            respondHere(std::move(pendingAnswer_), requestKeepAlive_);
        } else {
            handOver(std::move(request_));
        }
    }

    // The next piece of a streaming body for the handler; reads the socket only when
    // the buffer holds no more of the body.
    void pumpStream() {
        if (!stream_) return;  // answered or closed meanwhile
        if (phase_ == Phase::Closed) {
            stream_->fail("http: the connection was closed");
            return;
        }
        if (expectsContinue_ && !continueSent_) {
            writeContinue([](Connection& c) { c.pumpStream(); });
            return;
        }
        std::string piece;
        size_t used = decoder_->decode(bufferedText(), &piece, kPieceSize);
        buffer_.consume(used);
        if (decoder_->failure()) {
            bodyFailure_ = decoder_->failure();
            clearDeadline();
            stream_->fail("http: " + bodyFailure_->text);
            return;
        }
        if (piece.empty() && !decoder_->done()) {
            readMore([](Connection& c) { c.pumpStream(); });
            return;
        }
        clearDeadline();
        stream_->deliver(std::move(piece), decoder_->done());
        if (decoder_->done()) watchForDisconnect();
    }

    std::string_view bufferedText() const {
        auto data = buffer_.data();
        return {static_cast<const char*>(data.data()), data.size()};
    }

    // A body read: each one must bring bytes within the body timeout.
    void readMore(void (*then)(Connection&)) {
        setDeadline(core_.options().bodyTimeout);
        size_t room = std::min(kReadSize, buffer_.max_size() - buffer_.size());
        socket_.async_read_some(buffer_.prepare(room),
                                [self = shared_from_this(), then](beast::error_code ec, size_t n) {
                                    self->buffer_.commit(n);
                                    if (ec) {
                                        // The client went away or stalled; a handler reading
                                        // the body learns it from the stream.
                                        self->closeSocket();
                                        return;
                                    }
                                    then(*self);
                                });
    }

    void writeContinue(void (*then)(Connection&)) {
        continueSent_ = true;
        setDeadline(core_.options().writeTimeout);
        asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = shared_from_this(), then](beast::error_code ec, size_t) {
                              self->clearDeadline();
                              if (ec) {
                                  self->closeSocket();
                                  return;
                              }
                              then(*self);
                          });
    }

    void handOver(Request req) {
        phase_ = Phase::Handling;
        cancel_ = req.cancel;
        if (!stream_) watchForDisconnect();
        asio::post(core_.workers(), [self = shared_from_this(), req = std::move(req), handler = handler_]() mutable {
            self->handle(req, *handler);
        });
    }

    // On a worker thread. A request whose client left while it waited for a worker
    // is not run at all.
    void handle(Request& req, const Handler& handler) {
        if (req.cancel->cancelled()) {
            asio::post(executor_, [self = shared_from_this()] { self->closeSocket(); });
            return;
        }
        Response res;
        core_.runHandler(handler, req, res);
        asio::post(executor_, [self = shared_from_this(), res = std::move(res)]() mutable {
            self->respond(res);
        });
    }

    void respond(Response& res) {
        if (phase_ == Phase::Closed) return;  // dropped while the handler ran
        bool bodyRead = decoder_->done();
        if (stream_) {
            stream_->fail("http: the request was answered");
            stream_.reset();
        }
        if (bodyFailure_) {
            // The body broke off; the client hears why, whatever the handler made of it.
            res = Response{};
            replyError(res, bodyFailure_->text, bodyFailure_->status);
        }
        // A body the handler left unread would be taken for the next request.
        bool keepAlive = requestKeepAlive_ && !stopping_ && !handlerAsksToClose(res) && bodyRead &&
                         !bodyFailure_ && !inputEnded_;
        write(toWire(res, requestVersion_, headRequest_, keepAlive), keepAlive);
    }

    void respondHere(Response res, bool keepAlive) {
        keepAlive = keepAlive && !stopping_;
        write(toWire(res, requestVersion_, headRequest_, keepAlive), keepAlive);
    }

    void replyAndClose(int status, const std::string& text) {
        Response res;
        replyError(res, text, status);
        write(toWire(res, 11, false, false), false);
    }

    void replyTooLarge() {
        replyAndClose(413, "413 Request Entity Too Large: the request body exceeds " +
                               std::to_string(core_.options().bodyLimit) + " bytes");
    }

    // While the handler runs, a read stays pending so that a client that goes away
    // cancels its request. What it reads is the start of the next request; it stops
    // when the buffer is full, which only a client that pipelines a lot will see.
    void watchForDisconnect() {
        if (watchPending_ || phase_ == Phase::Closed) return;
        if (buffer_.size() + watchBuffer_.size() > buffer_.max_size()) return;
        watchPending_ = true;
        socket_.async_read_some(asio::buffer(watchBuffer_), [self = shared_from_this()](beast::error_code ec, size_t n) {
            self->onWatch(ec, n);
        });
    }

    void onWatch(const beast::error_code& ec, size_t n) {
        watchPending_ = false;
        if (n > 0 && phase_ != Phase::Closing) {
            auto room = buffer_.prepare(n);
            std::memcpy(room.data(), watchBuffer_.data(), n);
            buffer_.commit(n);
        }
        if (phase_ == Phase::Closed) return;
        if (ec == asio::error::operation_aborted && phase_ == Phase::Idle) {
            waitForRequest(false);
            return;
        }
        if (ec) {
            if (ec == asio::error::eof && (phase_ == Phase::Handling || phase_ == Phase::Writing)) {
                // The client sent its last byte. It may still read the answer, but the
                // work for it is cancelled and the connection ends after the answer.
                inputEnded_ = true;
                cancelRequest();
                return;
            }
            closeSocket();  // reset, or the end of input while idle or closing
            return;
        }
        switch (phase_) {
            case Phase::Handling:
            case Phase::Writing:
                watchForDisconnect();
                break;
            case Phase::Closing:
                discardInput();
                break;
            default:  // idle after the answer: the next request has begun
                waitForRequest(false);
                break;
        }
    }

    void write(WireResponse message, bool keepAlive) {
        phase_ = Phase::Writing;
        out_ = std::move(message);
        written_ = 0;
        writeSome(keepAlive);
    }

    // Writes in steps, so that the write timeout bounds a client that stops reading
    // without cutting a slow client that reads.
    void writeSome(bool keepAlive) {
        setDeadline(core_.options().writeTimeout);
        std::array<asio::const_buffer, 2> pieces{asio::buffer(out_.head), asio::buffer(out_.body)};
        size_t skip = written_;
        for (auto& piece : pieces) {
            size_t n = std::min(skip, piece.size());
            piece += n;
            skip -= n;
        }
        socket_.async_write_some(pieces, [self = shared_from_this(), keepAlive](beast::error_code ec, size_t n) {
            if (ec) {
                self->closeSocket();
                return;
            }
            self->written_ += n;
            if (self->written_ < self->out_.head.size() + self->out_.body.size()) {
                self->writeSome(keepAlive);
                return;
            }
            self->onWritten(keepAlive);
        });
    }

    void onWritten(bool keepAlive) {
        clearDeadline();
        out_ = WireResponse{};
        cancel_.reset();  // the answer is out: nothing left to cancel
        handler_ = nullptr;
        request_ = Request{};
        if (!keepAlive) {
            lingerThenClose();
        } else if (watchPending_) {
            if (stopping_) {
                closeSocket();
                return;
            }
            phase_ = Phase::Idle;
            if (buffer_.size() > 0) {
                // A pipelined request is already here: stop the read, then serve it.
                beast::error_code ignored;
                socket_.cancel(ignored);
                return;
            }
            // The pending read takes the next request's first bytes.
            setDeadline(core_.options().idleTimeout);
        } else {
            waitForRequest(false);
        }
    }

    void lingerThenClose() {
        phase_ = Phase::Closing;
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        if (ec) {
            closeSocket();
            return;
        }
        setDeadline(std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime));
        if (!watchPending_) discardInput();
    }

    void discardInput() {
        socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                self->closeSocket();  // end of input, or the linger time is up
                return;
            }
            self->discardInput();
        });
    }

    void closeSocket() {
        phase_ = Phase::Closed;
        clearDeadline();
        beast::error_code ignored;  // closing cannot fail in a way that matters here
        socket_.close(ignored);
        // A request still in progress has lost its client.
        cancelRequest();
        cancel_.reset();
        if (stream_) {
            stream_->fail("http: the connection was closed before the body ended");
            stream_.reset();
        }
    }

    // A zero limit means no deadline.
    void setDeadline(std::chrono::milliseconds limit) {
        if (limit.count() <= 0) {
            clearDeadline();
            return;
        }
        deadline_ = Clock::now() + limit;
        timer_.expires_at(*deadline_);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->onDeadline();
        });
    }

    void clearDeadline() {
        deadline_.reset();
        timer_.cancel();
    }

    // A wait that completed just before the deadline was moved still arrives here;
    // only the deadline in force counts.
    void onDeadline() {
        if (!deadline_ || *deadline_ > Clock::now()) return;
        if (phase_ == Phase::Writing) {
            // The client stopped reading: what is queued for it will never go out, so
            // the connection is reset rather than left to drain.
            beast::error_code ignored;
            socket_.set_option(asio::socket_base::linger(true, 0), ignored);
        }
        closeSocket();
    }

    ServerCore& core_;
    tcp::socket socket_;
    const asio::any_io_executor executor_;
    asio::steady_timer timer_;
    std::optional<Clock::time_point> deadline_;
    beast::flat_buffer buffer_;  // capped: a head, and one read beyond it
    std::optional<RequestReader> parser_;
    std::string remoteAddr_;
    Phase phase_ = Phase::Idle;
    bool stopping_ = false;

    // The request in progress.
    unsigned requestVersion_ = 11;
    bool requestKeepAlive_ = false;
    bool headRequest_ = false;
    bool expectsContinue_ = false;
    bool continueSent_ = false;
    bool inputEnded_ = false;
    const Handler* handler_ = nullptr;
    std::optional<BodyDecoder> decoder_;
    BodyUse bodyUse_ = BodyUse::Memory;
    Request request_;          // while its body is read into memory
    Response pendingAnswer_;   // while a body is read past
    std::shared_ptr<StreamBody> stream_;
    std::optional<BodyFailure> bodyFailure_;
    std::shared_ptr<core::CancelToken> cancel_;  // from the hand-over until the answer is out

    bool watchPending_ = false;
    std::array<char, 4096> watchBuffer_{};
    std::array<char, 4096> discard_{};
    WireResponse out_;
    size_t written_ = 0;
};

ServerCore::ServerCore(ServerOptions options, Router router)
    : options_(std::move(options)),
      router_(std::move(router)),
      workers_(std::max<size_t>(options_.workerThreads, 1)),
      io_(static_cast<int>(std::max<size_t>(options_.ioThreads, 1))),
      acceptStrand_(asio::make_strand(io_)),
      acceptor_(acceptStrand_),
      acceptRetry_(acceptStrand_) {}

ServerCore::~ServerCore() {
    close();
    workers_.join();
}

void ServerCore::runHandler(const Handler& handler, Request& req, Response& res) const {
    auto fail = [&](std::string_view what) {
        // The path only: queries can carry secrets (login codes, tokens).
        core::logLine("http: handler failed serving " + req.remoteAddr + " " + req.method + " " + req.path + ": " +
                      std::string(what));
        replaceWithInternalError(res);
    };
    try {
        handler(req, res);
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown exception");
    }
}

ServerCore::Enrolment ServerCore::enroll(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    if (stopping_) return Enrolment::Stopping;
    if (connections_.size() >= options_.maxConnections) return Enrolment::Full;
    connections_.emplace(connection.get(), connection);
    return Enrolment::Enrolled;
}

void ServerCore::withdraw(Connection* connection) {
    {
        std::lock_guard lock(mutex_);
        connections_.erase(connection);
        if (stopping_ && connections_.empty() && serving_) keepRunning_.reset();
    }
    changed_.notify_all();
}

void ServerCore::listen() {
    std::lock_guard lock(mutex_);
    listenLocked();
}

void ServerCore::throwListenError(std::string_view step, const beast::error_code& ec) {
    beast::error_code ignored;
    acceptor_.close(ignored);
    throw core::Error("listen tcp " + listenName(options_) + ": " + std::string(step) + ": " +
                      errorText(ec));
}

void ServerCore::listenLocked() {
    if (listening_) return;
    bool dualStack = options_.address.empty();
    std::string port = options_.port.empty() ? "0" : options_.port;
    tcp::resolver resolver(io_);
    beast::error_code ec;
    auto results = resolver.resolve(dualStack ? "::" : options_.address, port, tcp::resolver::passive, ec);
    if (!ec && results.empty()) ec = asio::error::host_not_found;
    if (ec) throwListenError("lookup", ec);
    tcp::endpoint endpoint = results.begin()->endpoint();
    openAndBind(endpoint, dualStack);
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throwListenError("listen", ec);
    port_ = acceptor_.local_endpoint(ec).port();
    listening_ = true;
}

void ServerCore::openAndBind(const tcp::endpoint& endpoint, bool dualStack) {
    beast::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (ec == asio::error::address_family_not_supported && dualStack) {
        openAndBind(tcp::endpoint(tcp::v4(), endpoint.port()), false);  // a host without IPv6
        return;
    }
    if (ec) throwListenError("socket", ec);
    if (dualStack) acceptor_.set_option(asio::ip::v6_only(false), ec);
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor_.bind(endpoint, ec);
    if (ec) throwListenError("bind", ec);
}

void ServerCore::serve() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (serving_) throw core::Error("http: serve is already running");
        listenLocked();
        serving_ = true;
        keepRunning_.emplace(io_.get_executor());
    }
    asio::post(acceptStrand_, [this] { acceptNext(); });
    runIoThreads();
    std::lock_guard lock(mutex_);
    serving_ = false;
    keepRunning_.reset();
    if (failure_) throw core::Error(*failure_);
}

void ServerCore::runIoThreads() {
    std::vector<std::thread> others;
    for (size_t i = 1; i < options_.ioThreads; ++i) others.emplace_back([this] { runIo(); });
    runIo();
    for (auto& thread : others) thread.join();
}

void ServerCore::runIo() {
    for (;;) {
        try {
            io_.run();
            return;
        } catch (const std::exception& e) {
            // Only allocation failures can get here; the loop keeps the server alive.
            core::logLine(std::string("http: I/O thread: ") + e.what());
        }
    }
}

void ServerCore::acceptNext() {
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
        onAccept(ec, std::move(socket));
    });
}

void ServerCore::onAccept(const beast::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
        onAcceptError(ec);
        return;
    }
    retryDelay_ = std::chrono::milliseconds(0);
    // Answers go out whole at once; waiting to coalesce them only adds latency.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    switch (enroll(connection)) {
        case Enrolment::Enrolled:
            asio::post(connection->executor(), [connection] { connection->start(); });
            break;
        case Enrolment::Full:
            // Refused at once: a short answer if the socket takes it without waiting.
            connection->refuse(kBusy);
            break;
        case Enrolment::Stopping:
            break;
    }
    acceptNext();
}

// Running out of descriptors or memory passes; the listener keeps going after a
// growing pause. Any other error ends serving.
void ServerCore::onAcceptError(const beast::error_code& ec) {
    if (isTemporaryAcceptError(ec)) {
        retryDelay_ = std::min(retryDelay_.count() == 0 ? kFirstAcceptRetry : retryDelay_ * 2, kMaxAcceptRetry);
        core::logLine("http: accept error: " + errorText(ec) + "; retrying in " +
                      std::to_string(retryDelay_.count()) + "ms");
        acceptRetry_.expires_after(retryDelay_);
        acceptRetry_.async_wait([this](beast::error_code waitError) {
            if (!waitError) acceptNext();
        });
        return;
    }
    {
        std::lock_guard lock(mutex_);
        failure_ = "accept tcp " + listenName(options_) + ": " + errorText(ec);
    }
    beginStop(true);
}

std::vector<std::shared_ptr<Connection>> ServerCore::liveConnections() {
    std::vector<std::shared_ptr<Connection>> live;
    for (auto& entry : connections_) {
        if (auto connection = entry.second.lock()) live.push_back(std::move(connection));
    }
    return live;
}

void ServerCore::beginStop(bool force) {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        closeListenerLocked();
        live = liveConnections();
    }
    // Outside the lock: dropping the last reference to a connection withdraws it.
    for (auto& connection : live) {
        asio::post(connection->executor(), [connection, force] {
            if (force) {
                connection->closeNow();
            } else {
                connection->stopGracefully();
            }
        });
    }
    live.clear();
    // Only now may the I/O threads run out of work: the posts above must run first.
    std::lock_guard lock(mutex_);
    if (serving_ && (force || connections_.empty())) keepRunning_.reset();
}

void ServerCore::closeListenerLocked() {
    if (listenerClosed_ || listenerClosePosted_) return;
    if (serving_) {
        // The acceptor belongs to its strand while the I/O threads run.
        listenerClosePosted_ = true;
        asio::post(acceptStrand_, [this] { closeListenerOnStrand(); });
        return;
    }
    beast::error_code ignored;
    acceptor_.close(ignored);
    listenerClosed_ = true;
}

void ServerCore::closeListenerOnStrand() {
    beast::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
    {
        std::lock_guard lock(mutex_);
        listenerClosed_ = true;
    }
    changed_.notify_all();
}

bool ServerCore::shutdown(Clock::time_point deadline) {
    beginStop(false);
    {
        std::unique_lock lock(mutex_);
        if (changed_.wait_until(lock, deadline, [this] { return listenerClosed_ && connections_.empty(); })) {
            return true;
        }
    }
    cancelRunningRequests();
    return false;
}

// The requests still running are told that nobody waits for them any longer.
void ServerCore::cancelRunningRequests() {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(mutex_);
        live = liveConnections();
    }
    for (auto& connection : live) {
        asio::post(connection->executor(), [connection] { connection->cancelRequest(); });
    }
    live.clear();  // outside the lock: dropping the last reference withdraws
}

void ServerCore::close() {
    beginStop(true);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return listenerClosed_; });
}

}  // namespace

struct Server::Impl {
    Impl(ServerOptions options, Router router) : core(std::move(options), std::move(router)) {}
    ServerCore core;
};

Server::Server(ServerOptions options, Router router)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(router))) {}

Server::~Server() = default;

void Server::listen() { impl_->core.listen(); }

unsigned short Server::boundPort() const { return impl_->core.boundPort(); }

void Server::serve() { impl_->core.serve(); }

bool Server::shutdown(std::chrono::steady_clock::time_point deadline) { return impl_->core.shutdown(deadline); }

void Server::close() { impl_->core.close(); }

}  // namespace lumo::http
