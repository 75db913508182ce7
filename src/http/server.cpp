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
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "core/error.hpp"
#include "core/logger.hpp"
#include "core/os_error.hpp"
#include "http/path.hpp"

namespace lumo::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using BeastResponse = bhttp::response<bhttp::string_body>;

// How long a closing connection keeps reading what the client still sends after the
// last response. Closing with unread input makes the kernel send a reset, which can
// destroy the response before the client has read it (the 413 answer in particular).
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr auto kFirstAcceptRetry = std::chrono::milliseconds(5);
constexpr auto kMaxAcceptRetry = std::chrono::milliseconds(1000);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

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

// Parses a request straight into the handlers' Request. Beast's own header container
// cannot hold a field value of 64 KiB, and Negotiate tokens from large directories
// come close to that; here the head limit alone bounds a field.
class RequestReader final : public bhttp::basic_parser<true> {
public:
    Request request;  // method, target, headers and body
    unsigned version = 11;
    bool headRequest = false;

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
    void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                       beast::error_code&) override {
        request.headers.emplace_back(toStd(name), toStd(value));
    }
    void on_header_impl(beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
        if (length) request.body.reserve(static_cast<size_t>(*length));  // the body limit was checked
    }
    size_t on_body_impl(beast::string_view body, beast::error_code&) override {
        request.body.append(body.data(), body.size());
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
    size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
        request.body.append(body.data(), body.size());
        return body.size();
    }
    void on_finish_impl(beast::error_code&) override {}
};

void replaceWithInternalError(Response& res) {
    res = Response{};
    replyError(res, "500 Internal Server Error", 500);
}

// The handler's response as it goes on the wire (see server.hpp for the framing rules).
BeastResponse toWire(Response& res, unsigned version, bool headRequest) {
    if (res.status < 200 || res.status > 999) {
        core::logLine("http: handler answered with invalid status " + std::to_string(res.status));
        replaceWithInternalError(res);
    }
    BeastResponse out;
    out.version(version);
    out.result(static_cast<unsigned>(res.status));
    if (bhttp::int_to_status(static_cast<unsigned>(res.status)) == bhttp::status::unknown) {
        out.reason("status code " + std::to_string(res.status));
    }
    bool bodyAllowed = res.status != 204 && res.status != 304;
    for (const auto& [name, value] : res.headers) {
        if (!isToken(name) || equalsIgnoreCase(name, "Transfer-Encoding")) continue;
        // A 304 may describe the length of the representation it stands for.
        if (equalsIgnoreCase(name, "Content-Length") && res.status != 304) continue;
        out.insert(name, withoutLineBreaks(value));
    }
    if (out.find(bhttp::field::date) == out.end()) {
        out.set(bhttp::field::date, httpDate(std::chrono::system_clock::now()));
    }
    if (bodyAllowed) {
        out.content_length(res.body.size());
        if (!headRequest) out.body() = std::move(res.body);
    }
    return out;
}

class Connection;

// State shared by the listener, the connections and the public Server methods.
class ServerCore {
public:
    ServerCore(ServerOptions options, Handler handler);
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
    asio::thread_pool& workers() { return workers_; }
    void runHandler(Request& req, Response& res) const;
    bool enroll(const std::shared_ptr<Connection>& connection);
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
    void beginStop(bool force);
    void closeListenerLocked();
    void closeListenerOnStrand();

    const ServerOptions options_;
    const Handler handler_;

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
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(ServerCore& core, tcp::socket socket)
        : core_(core), socket_(std::move(socket)), executor_(socket_.get_executor()), timer_(executor_) {}
    ~Connection() { core_.withdraw(this); }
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

private:
    enum class Phase { Idle, ReadingHead, ReadingBody, Handling, Writing, Closing, Closed };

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
        parser_->body_limit(static_cast<std::uint64_t>(options.bodyLimit));
        bhttp::async_read_header(socket_, buffer_, *parser_,
                                 [self = shared_from_this()](beast::error_code ec, size_t) { self->onHead(ec); });
    }

    void onHead(const beast::error_code& ec) {
        if (ec) {
            onReadError(ec);
            return;
        }
        clearDeadline();  // the body may take as long as the client needs
        if (parser_->is_done()) {
            handOverRequest();
            return;
        }
        phase_ = Phase::ReadingBody;
        if (!parser_->expectsContinue()) {
            readBody();
            return;
        }
        asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = shared_from_this()](beast::error_code writeError, size_t) {
                              if (writeError) {
                                  self->closeSocket();
                                  return;
                              }
                              self->readBody();
                          });
    }

    void readBody() {
        bhttp::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                self->onReadError(ec);
                return;
            }
            self->handOverRequest();
        });
    }

    void onReadError(const beast::error_code& ec) {
        parser_.reset();
        if (phase_ == Phase::Closed) return;
        if (ec == bhttp::error::body_limit) {
            replyAndClose(413, "413 Request Entity Too Large: the request body exceeds " +
                                   std::to_string(core_.options().bodyLimit) + " bytes");
        } else if (ec == bhttp::error::header_limit) {
            replyAndClose(431, "431 Request Header Fields Too Large");
        } else if (isMalformedRequest(ec)) {
            replyAndClose(400, "400 Bad Request");
        } else {
            closeSocket();  // the peer went away, or a timeout or close() cut the read
        }
    }

    void handOverRequest() {
        requestVersion_ = parser_->version;
        requestKeepAlive_ = parser_->keep_alive();
        headRequest_ = parser_->headRequest;
        Request req = std::move(parser_->request);
        parser_.reset();
        auto target = parseTarget(req.target);
        if (!target) {
            replyAndClose(400, "400 Bad Request");
            return;
        }
        req.path = std::move(target->path);
        req.rawQuery = std::move(target->rawQuery);
        req.remoteAddr = remoteAddr_;
        phase_ = Phase::Handling;
        asio::post(core_.workers(), [self = shared_from_this(), req = std::move(req)]() mutable { self->handle(req); });
    }

    // On a worker thread.
    void handle(Request& req) {
        Response res;
        core_.runHandler(req, res);
        asio::post(executor_, [self = shared_from_this(), res = std::move(res)]() mutable {
            self->respond(res);
        });
    }

    void respond(Response& res) {
        if (phase_ == Phase::Closed) return;  // dropped by close() while the handler ran
        bool keepAlive = requestKeepAlive_ && !stopping_ && !handlerAsksToClose(res);
        write(toWire(res, requestVersion_, headRequest_), keepAlive);
    }

    void replyAndClose(int status, const std::string& text) {
        Response res;
        replyError(res, text, status);
        write(toWire(res, 11, false), false);
    }

    void write(BeastResponse message, bool keepAlive) {
        phase_ = Phase::Writing;
        message.keep_alive(keepAlive);
        response_ = std::move(message);
        bhttp::async_write(socket_, *response_,
                           [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                               self->onWritten(ec, keepAlive);
                           });
    }

    void onWritten(const beast::error_code& ec, bool keepAlive) {
        response_.reset();
        if (ec) {
            closeSocket();
        } else if (!keepAlive) {
            lingerThenClose();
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
        discardInput();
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
        if (deadline_ && *deadline_ <= Clock::now()) closeSocket();
    }

    ServerCore& core_;
    tcp::socket socket_;
    const asio::any_io_executor executor_;
    asio::steady_timer timer_;
    std::optional<Clock::time_point> deadline_;
    beast::flat_buffer buffer_;
    std::optional<RequestReader> parser_;
    std::optional<BeastResponse> response_;
    std::array<char, 4096> discard_{};
    std::string remoteAddr_;
    Phase phase_ = Phase::Idle;
    bool stopping_ = false;
    unsigned requestVersion_ = 11;
    bool requestKeepAlive_ = false;
    bool headRequest_ = false;
};

ServerCore::ServerCore(ServerOptions options, Handler handler)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      workers_(std::max<size_t>(options_.workerThreads, 1)),
      io_(static_cast<int>(std::max<size_t>(options_.ioThreads, 1))),
      acceptStrand_(asio::make_strand(io_)),
      acceptor_(acceptStrand_),
      acceptRetry_(acceptStrand_) {}

ServerCore::~ServerCore() {
    close();
    workers_.join();
}

void ServerCore::runHandler(Request& req, Response& res) const {
    auto fail = [&](std::string_view what) {
        // The path only: queries can carry secrets (login codes, tokens).
        core::logLine("http: handler failed serving " + req.remoteAddr + " " + req.method + " " + req.path + ": " +
                      std::string(what));
        replaceWithInternalError(res);
    };
    try {
        handler_(req, res);
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown exception");
    }
}

bool ServerCore::enroll(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    connections_.emplace(connection.get(), connection);
    return true;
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
    if (enroll(connection)) asio::post(connection->executor(), [connection] { connection->start(); });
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

void ServerCore::beginStop(bool force) {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        closeListenerLocked();
        for (auto& entry : connections_) {
            if (auto connection = entry.second.lock()) live.push_back(std::move(connection));
        }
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
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return listenerClosed_ && connections_.empty(); });
}

void ServerCore::close() {
    beginStop(true);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return listenerClosed_; });
}

}  // namespace

struct Server::Impl {
    Impl(ServerOptions options, Handler handler) : core(std::move(options), std::move(handler)) {}
    ServerCore core;
};

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() = default;

void Server::listen() { impl_->core.listen(); }

unsigned short Server::boundPort() const { return impl_->core.boundPort(); }

void Server::serve() { impl_->core.serve(); }

bool Server::shutdown(std::chrono::steady_clock::time_point deadline) { return impl_->core.shutdown(deadline); }

void Server::close() { impl_->core.close(); }

}  // namespace lumo::http
