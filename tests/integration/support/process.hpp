#pragma once
// Runs a program as a child process for black-box tests of the server.

#include <atomic>
#include <chrono>
#include <thread>
#include <optional>
#include <string>
#include <vector>

namespace lumo::testing {

class ChildProcess {
public:
    // Starts `program` with `args` in `workDir`; stdout and stderr go to files there.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir);
    ~ChildProcess();  // kills the child if it still runs

    void signal(int sig) const;
    // Waits for the exit; returns the exit status, or nullopt when it did not end in time.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Waits until stderr contains `text`; false on timeout or exit.
    bool waitForStderr(const std::string& text, std::chrono::milliseconds limit);
    std::string stdoutText() const;
    std::string stderrText() const;

private:
    int pid_ = -1;
    std::optional<int> status_;
    std::string outFile_, errFile_;
};

// Runs a program to its end (at most `limit`) and returns its exit status.
struct RunResult {
    int status = -1;
    std::string out, err;
};
RunResult runToEnd(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

// A minimal HTTP/1.1 client for tests: one request per connection.
struct HttpReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const;  // "" when absent
    bool hasHeader(const std::string& name) const;
};
HttpReply httpRequest(unsigned short port, const std::string& method, const std::string& target,
                      const std::string& body = "", const std::vector<std::string>& extraHeaders = {});

unsigned short freePort();

// A TCP listener on 127.0.0.1 that accepts connections and never says a word: a
// database server that hangs. Closes everything when it ends.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    unsigned short port() const { return port_; }
    // Waits until at least `n` connections came in; false on time-out.
    bool waitForConnections(int n, std::chrono::milliseconds limit) const;

private:
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    unsigned short port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace lumo::testing
