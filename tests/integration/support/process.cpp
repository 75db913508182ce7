/*
 * Supports black-box tests that run the server as a separate process and talk to it over loopback
 * TCP. ChildProcess forks, sends the child's stdout and stderr to files in the working directory
 * and execs the program. wait polls waitpid and caches the exit status, and the destructor checks
 * that status before killing the child. httpRequest is a one-shot client: it sends Connection:
 * close, reads until the server closes, then parses the head and an optional chunked body.
 * SilentServer accepts connections and holds them without reading or writing, and freePort finds
 * an unused port by binding port 0.
 */
#include "process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lumo::testing {

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir)
    : outFile_(workDir + "/child.out"), errFile_(workDir + "/child.err") {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Exit code 127 marks a setup or exec failure in the child. _exit skips the parent's
        // atexit handlers and copied stdio buffers.
        if (chdir(workDir.c_str()) != 0) _exit(127);
        int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // After dup2 the child's output goes to the files that stdoutText and stderrText read
        // back.
        dup2(out, 1);
        dup2(err, 2);
        // The test runner may block signals; the child starts with a clean mask.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char*> argv;
        // argv[0] is the program path, then the args, then the null that execv requires. The
        // const_cast only fits execv's signature.
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // A child whose status was already collected is left alone. Otherwise it is killed with
    // SIGKILL and reaped, so no zombie remains.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::signal(int sig) const { kill(pid_, sig); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // A death by signal is reported as 128 plus the signal number, so SIGKILL (9) gives
            // 137. The status is cached because waitpid reaps a child only once.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        // A zero limit still checks once before returning nullopt.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ChildProcess::waitForStderr(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (stderrText().find(text) != std::string::npos) return true;
        // After the child exits, stderr is searched once more, so text written just before the
        // exit still counts.
        if (wait(std::chrono::milliseconds(0))) return stderrText().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string ChildProcess::stdoutText() const { return readFile(outFile_); }
std::string ChildProcess::stderrText() const { return readFile(errFile_); }

RunResult runToEnd(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                   std::chrono::milliseconds limit) {
    ChildProcess p(program, args, workDir);
    auto st = p.wait(limit);
    RunResult r;
    // -1 means the child did not end within the limit. The ChildProcess destructor then kills it
    // on return.
    r.status = st.value_or(-1);
    r.out = p.stdoutText();
    r.err = p.stderrText();
    return r;
}

std::string HttpReply::header(const std::string& name) const {
    // Names compare case-insensitively and the first match wins.
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return "";
}

bool HttpReply::hasHeader(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return true;
    return false;
}

HttpReply httpRequest(unsigned short port, const std::string& method, const std::string& target,
                      const std::string& body, const std::vector<std::string>& extraHeaders) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
    }
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& h : extraHeaders) req += h + "\r\n";
    // POST always gets Content-Length, even with an empty body. Other methods get it only when a
    // body is given.
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    for (size_t sent = 0; sent < req.size();) {
        ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string raw;
    char buf[8192];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<size_t>(n));
    close(fd);

    HttpReply reply;
    auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) throw std::runtime_error("incomplete reply: " + raw);
    std::istringstream head(raw.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    // The status is the three characters after "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
    reply.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
        // getline splits on \n only, so the trailing \r is removed by hand.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        reply.headers.emplace_back(line.substr(0, colon), v);
    }
    std::string rest = raw.substr(headEnd + 4);
    if (lower(reply.header("Transfer-Encoding")) == "chunked") {
        size_t pos = 0;
        while (pos < rest.size()) {
            auto eol = rest.find("\r\n", pos);
            // Chunk sizes are hexadecimal. For "5\r\nhello\r\n0\r\n\r\n": eol=1 and len=5 give
            // "hello", then pos=1+2+5+2=10 lands on "0", which ends the loop.
            size_t len = std::stoul(rest.substr(pos, eol - pos), nullptr, 16);
            if (len == 0) break;
            reply.body += rest.substr(eol + 2, len);
            pos = eol + 2 + len + 2;
        }
    } else {
        reply.body = rest;
    }
    return reply;
}

unsigned short freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which is read back and then released when the
    // socket closes.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

SilentServer::SilentServer() {
    // SOCK_CLOEXEC keeps this listener out of the programs that ChildProcess forks and execs.
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 16) != 0 ||
        pipe(stopPipe_) != 0)
        throw std::runtime_error("silent server: " + std::string(std::strerror(errno)));
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
        std::vector<int> held;
        while (true) {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) break;
            int c = accept(listenFd_, nullptr, nullptr);
            if (c >= 0) {
                // Accepted sockets stay open and unread, so clients see a connection that never
                // answers. They are closed only when the thread ends.
                held.push_back(c);
                ++accepted_;
            }
        }
        for (int c : held) close(c);
    });
}

SilentServer::~SilentServer() {
    // The byte wakes the thread's poll so that it leaves the loop and closes the held sockets
    // before the join.
    [[maybe_unused]] ssize_t n = write(stopPipe_[1], "x", 1);
    thread_.join();
    close(listenFd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

bool SilentServer::waitForConnections(int n, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // accepted_ is atomic because the accept thread increments it while this loop reads it every
    // 10 ms.
    while (accepted_.load() < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace lumo::testing
