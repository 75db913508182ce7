#pragma once
// A blocking HTTP/1.1 client on a raw socket, for driving the server byte by byte:
// half-sent heads, pipelining and connection ends are all visible to the tests.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::http::test {

struct RawResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

class TestClient {
public:
    // Connects to 127.0.0.1:port; throws std::runtime_error when that fails. Reads and
    // sends give up after `receiveTimeout`, so a test that waits in vain fails instead
    // of hanging.
    explicit TestClient(unsigned short port, std::chrono::milliseconds receiveTimeout = std::chrono::seconds(5));
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    void send(std::string_view data);
    // Sends what the server takes; false once the server has ended the connection.
    bool trySend(std::string_view data);
    // Reads one response framed by Content-Length (none for HEAD, 1xx, 204 and 304).
    // Nothing when the connection ends before a complete response.
    std::optional<RawResponse> readResponse(bool headRequest = false);
    // Reads and drops everything until the server ends the connection. False when the
    // receive timeout passes first.
    bool waitForClose();
    // Everything that arrives until the server ends the connection; nothing when the
    // receive timeout passes first.
    std::optional<std::string> readToEnd();
    int fd() const { return fd_; }

private:
    bool fill();  // appends what arrives to buffer_; false at the end of the connection
    int fd_ = -1;
    std::string buffer_;
    bool timedOut_ = false;
};

// errno of a connection attempt to 127.0.0.1:port (0 when it succeeds).
int connectError(unsigned short port);

}  // namespace lumo::http::test
