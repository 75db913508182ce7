/*
 * Starts a Server on a loopback port picked by the system and runs its serve loop on a separate
 * thread, so black-box tests can connect to port_ with real sockets. testOptions sets small limits
 * that the tests rely on to provoke refusals: a 1024-byte body and 128 KiB of headers. get and
 * post build minimal HTTP/1.1 requests. start must run before any client connects. TearDown
 * closes, joins and then destroys the server, in that order.
 */
#pragma once
// A server on a free loopback port for the black-box tests, with short limits.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "http/server.hpp"

namespace lumo::http::test {

using namespace std::chrono_literals;

inline ServerOptions testOptions() {
    ServerOptions options;
    options.address = "127.0.0.1";
    // Port "0" lets the system choose a free port; boundPort reads back the one taken after
    // listen.
    options.port = "0";
    options.workerThreads = 4;
    options.ioThreads = 2;
    options.headerLimit = 128 << 10;
    options.bodyLimit = 1024;
    options.readHeaderTimeout = 5s;
    options.idleTimeout = 30s;
    return options;
}

inline std::string get(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n\r\n";
}

inline std::string post(std::string_view target, std::string_view body) {
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
}

class ServerFixture : public ::testing::Test {
protected:
    void start(Router router, ServerOptions options = testOptions()) {
        server_ = std::make_unique<Server>(options, std::move(router));
        server_->listen();
        port_ = server_->boundPort();
        // An exception escaping a std::thread would terminate the process, so it is kept as text
        // for joinServe to check.
        serving_ = std::thread([this] {
            try {
                server_->serve();
            } catch (const std::exception& e) {
                serveError_ = e.what();
            }
        });
    }

    void joinServe() {
        serving_.join();
        EXPECT_EQ(serveError_, "");
    }

    // Tests whose handlers block must release them before this runs.
    void TearDown() override {
        // close comes before the join so that serve returns and the join cannot hang.
        if (server_) server_->close();
        if (serving_.joinable()) serving_.join();
        server_.reset();  // waits for handlers still running
    }

    std::unique_ptr<Server> server_;
    unsigned short port_ = 0;
    std::thread serving_;
    std::string serveError_;
};

}  // namespace lumo::http::test
