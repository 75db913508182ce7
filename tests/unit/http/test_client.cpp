/*
 * Speaks raw HTTP to the server under test over a loopback TCP socket, with receive and send
 * timeouts. Received bytes collect in buffer_, and readResponse cuts one response at a time from
 * its front, so pipelined answers split exactly where each one ends. fill records a receive
 * timeout in timedOut_, which waitForClose and readToEnd use to tell an orderly close from a
 * silent server.
 */
#include "test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "http/message.hpp"

namespace lumo::http::test {

namespace {

sockaddr_in loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int openAndConnect(unsigned short port, int& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address = loopback(port);
    // Returns the connect errno rather than throwing, so connectError can report ECONNREFUSED. The
    // caller owns and closes fd in every case.
    error = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    return fd;
}

}  // namespace

// Case-insensitive name match; the first header with that name wins.
std::optional<std::string> RawResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) return value;
    }
    return std::nullopt;
}

TestClient::TestClient(unsigned short port, std::chrono::milliseconds receiveTimeout) {
    int error = 0;
    fd_ = openAndConnect(port, error);
    if (error != 0) {
        ::close(fd_);
        throw std::runtime_error(std::string("connect: ") + std::strerror(error));
    }
    timeval timeout{};
    // Splits milliseconds into the timeval, e.g. 1500 ms gives 1 s and 500,000 µs.
    timeout.tv_sec = static_cast<time_t>(receiveTimeout.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>(receiveTimeout.count() % 1000 * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

TestClient::~TestClient() { ::close(fd_); }

void TestClient::send(std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE. The loop resends whatever a partial send left over.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        data.remove_prefix(static_cast<size_t>(n));
    }
}

bool TestClient::trySend(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool TestClient::fill() {
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // With SO_RCVTIMEO, a recv that times out fails with EAGAIN or EWOULDBLOCK; 0 means the peer
    // closed. Both make fill return false.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timedOut_ = true;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
}

std::optional<RawResponse> TestClient::readResponse(bool headRequest) {
    size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
    }
    std::string head = buffer_.substr(0, headEnd);
    buffer_.erase(0, headEnd + 4);

    RawResponse res;
    size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);  // "HTTP/1.1 200 OK"
    // Takes the three characters after the first space, e.g. "HTTP/1.1 200 OK" gives 200.
    res.status = std::stoi(statusLine.substr(statusLine.find(' ') + 1, 3));
    while (lineEnd != std::string::npos) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        size_t colon = line.find(':');
        // Leading spaces of the value are skipped; a line with no value yields "".
        size_t valueStart = line.find_first_not_of(' ', colon + 1);
        res.headers.emplace_back(line.substr(0, colon),
                                 valueStart == std::string::npos ? "" : line.substr(valueStart));
    }

    // HEAD answers, 1xx, 204 and 304 carry no body. Otherwise the length is Content-Length, or 0
    // if it is absent; chunked bodies are not decoded.
    bool noBody = headRequest || res.status < 200 || res.status == 204 || res.status == 304;
    size_t length = noBody ? 0 : std::stoul(res.header("Content-Length").value_or("0"));
    while (buffer_.size() < length) {
        if (!fill()) return std::nullopt;
    }
    res.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return res;
}

// Drains until the peer closes or the receive times out. Drained bytes stay in buffer_.
bool TestClient::waitForClose() {
    while (fill()) {
    }
    return !timedOut_;
}

std::optional<std::string> TestClient::readToEnd() {
    while (fill()) {
    }
    if (timedOut_) return std::nullopt;
    return std::exchange(buffer_, {});
}

// Returns 0 if the connect succeeded, otherwise its errno.
int connectError(unsigned short port) {
    int error = 0;
    int fd = openAndConnect(port, error);
    ::close(fd);
    return error;
}

}  // namespace lumo::http::test
