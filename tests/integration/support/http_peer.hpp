#pragma once
// A small HTTP/1.1 service on a loopback port for the REST tests: it records every
// request it gets and answers each with the reply it was given, after an optional
// delay. One connection at a time; every answer closes its connection.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo::testing {

class HttpPeer {
public:
    struct Reply {
        std::string status = "200 OK";  // the status line after "HTTP/1.1 "
        std::string body;
        std::chrono::milliseconds delay{0};
    };
    struct Seen {
        std::string method;
        std::string target;
        std::vector<std::string> headerLines;  // as received, without line ends
        std::string body;

        // The value of the first header named `name` (any case), or "(none)".
        std::string header(const std::string& name) const;
    };

    HttpPeer();
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    std::string url(const std::string& path) const;
    void setReply(Reply reply);
    std::vector<Seen> seen() const;
    // Waits until `count` requests have arrived; false when `limit` passes first.
    bool waitForRequests(size_t count, std::chrono::milliseconds limit) const;

private:
    void serve();
    void handle(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    std::condition_variable stopCv_;
    mutable std::condition_variable seenCv_;
    Reply reply_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

}  // namespace lumo::testing
