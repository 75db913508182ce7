#include "http_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace lumo::testing {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

void writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        // A zero or failed send ends the write silently. MSG_NOSIGNAL keeps a closed client from
        // raising SIGPIPE in the test process.
        if (n <= 0) return;  // the client went away
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::string HttpPeer::Seen::header(const std::string& name) const {
    for (const auto& line : headerLines) {
        auto colon = line.find(':');
        // Names compare case-insensitively and the first matching line wins. Leading spaces of the
        // value are dropped, so "Accept:  x" gives "x".
        if (colon != std::string::npos && lower(line.substr(0, colon)) == lower(name)) {
            auto value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
    }
    return "(none)";
}

HttpPeer::HttpPeer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::pipe(stopPipe_) != 0) {
        throw std::runtime_error("test HTTP peer: cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HttpPeer::~HttpPeer() {
    stopping_ = true;
    {
        // stopping_ is already true here, and the notify happens under mu_. A handler about to
        // wait on stopCv_ therefore either sees the flag or gets this wake-up.
        std::lock_guard lock(mu_);
        stopCv_.notify_all();
    }
    (void)!::write(stopPipe_[1], "x", 1);
    thread_.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string HttpPeer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

void HttpPeer::setReply(Reply reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
}

std::vector<HttpPeer::Seen> HttpPeer::seen() const {
    std::lock_guard lock(mu_);
    return seen_;
}

bool HttpPeer::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return seenCv_.wait_for(lock, limit, [&] { return seen_.size() >= count; });
}

void HttpPeer::serve() {
    while (!stopping_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0) continue;
        // A readable stop pipe ends the loop even when a connection is also pending.
        if (fds[1].revents != 0) return;
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        handle(fd);
        ::close(fd);
    }
}

void HttpPeer::handle(int fd) {
    std::string data;
    char buf[4096];
    size_t headEnd = std::string::npos;
    // Reads until the blank line that ends the head. A connection closed before that is dropped
    // and never recorded.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        data.append(buf, static_cast<size_t>(n));
    }
    Seen seen;
    std::string head = data.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    seen.method = requestLine.substr(0, requestLine.find(' '));
    seen.target = requestLine.substr(requestLine.find(' ') + 1);
    // The target is the text between the first and the last space. For example, "GET /a?b
    // HTTP/1.1" gives "/a?b".
    seen.target = seen.target.substr(0, seen.target.rfind(' '));
    size_t contentLength = 0;
    // at points at the \r\n before each header line. The loop ends when no further line break
    // follows.
    for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
        size_t next = head.find("\r\n", at + 2);
        std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        // 15 is the length of "content-length:". stoul skips the spaces before the number.
        if (lower(line).starts_with("content-length:")) contentLength = std::stoul(line.substr(15));
        seen.headerLines.push_back(line);
        at = next;
    }
    std::string body = data.substr(headEnd + 4);
    while (body.size() < contentLength) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        body.append(buf, static_cast<size_t>(n));
    }
    seen.body = body;

    Reply reply;
    {
        std::unique_lock lock(mu_);
        seen_.push_back(std::move(seen));
        seenCv_.notify_all();
        // The reply is copied while mu_ is held, so a setReply during the delay does not change
        // this answer.
        reply = reply_;
        // The delay wait ends early once the destructor sets stopping_, so teardown does not wait
        // out long delays.
        if (reply.delay.count() > 0) stopCv_.wait_for(lock, reply.delay, [this] { return stopping_.load(); });
    }
    writeAll(fd, "HTTP/1.1 " + reply.status + "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                     "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + reply.body);
}

}  // namespace lumo::testing
