#pragma once
// A scripted data-source connection: it records every statement it is asked to run and
// answers with results queued by the test. Shared counters let a test watch a pool
// open and close connections.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "init/db/sql/driver.hpp"

namespace lumo::testing {

struct Call {
    std::string kind;  // "begin", "commit", "rollback", "query", "exec", "describe", "block"
    std::string sql;
    xsql::BindValues args;
    std::vector<init::db::sql::OutParam> outs;
};

struct FakeResult {
    std::vector<std::string> columns;
    std::vector<std::vector<xsql::Value>> rows;
};

class FakeRows : public xsql::Rows {
public:
    explicit FakeRows(FakeResult r) : r_(std::move(r)) {}
    std::vector<std::string> columns() const override { return r_.columns; }
    bool next() override { return ++row_ < static_cast<long>(r_.rows.size()); }
    std::vector<xsql::Value> values() override { return r_.rows.at(static_cast<size_t>(row_)); }
    void close() noexcept override { closed = true; }
    bool closed = false;

private:
    FakeResult r_;
    long row_ = -1;
};

// What every fake connection of one test shares.
struct FakeServer {
    std::mutex mu;
    std::vector<Call> calls;
    std::deque<FakeResult> results;                            // answers to query, in order
    std::deque<std::map<std::string, xsql::Value>> blocks;     // answers to executeBlock
    std::vector<init::db::sql::ColumnDescription> description;  // answer to describe
    std::map<std::string, std::string> failures;               // statement or kind → error text
    // Runs inside every commit, before it is recorded; lets a test order commits.
    std::function<void()> beforeCommit;
    std::atomic<int> connects{0};
    std::atomic<int> closes{0};

    std::vector<Call> callsOf(const std::string& kind) {
        std::lock_guard lock(mu);
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }
    std::vector<std::string> statements() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.kind == "query" || c.kind == "exec" ? c.sql : c.kind);
        return out;
    }
};

class FakeConnection : public init::db::sql::Connection {
public:
    explicit FakeConnection(std::shared_ptr<FakeServer> server) : server_(std::move(server)) { ++server_->connects; }
    ~FakeConnection() override { ++server_->closes; }

    void begin() override { record("begin", ""); }
    void commit() override {
        if (server_->beforeCommit) server_->beforeCommit();
        record("commit", "");
    }
    void rollback() override { record("rollback", ""); }

    std::unique_ptr<xsql::Rows> query(const std::string& sql, const xsql::BindValues& args) override {
        record("query", sql, args);
        std::lock_guard lock(server_->mu);
        if (server_->results.empty()) return std::make_unique<FakeRows>(FakeResult{});
        FakeResult r = std::move(server_->results.front());
        server_->results.pop_front();
        return std::make_unique<FakeRows>(std::move(r));
    }
    int64_t exec(const std::string& sql, const xsql::BindValues& args) override {
        record("exec", sql, args);
        return 0;
    }
    std::vector<init::db::sql::ColumnDescription> describe(const std::string& sql,
                                                           const xsql::BindValues& args) override {
        record("describe", sql, args);
        std::lock_guard lock(server_->mu);
        return server_->description;
    }
    std::map<std::string, xsql::Value> executeBlock(const std::string& sql, const xsql::BindValues& args,
                                                    const std::vector<init::db::sql::OutParam>& outs) override {
        record("block", sql, args, outs);
        std::lock_guard lock(server_->mu);
        if (server_->blocks.empty()) return {};
        auto r = std::move(server_->blocks.front());
        server_->blocks.pop_front();
        return r;
    }
    bool ping(std::chrono::milliseconds) override { return !dead; }
    bool broken() const override { return dead; }

    bool dead = false;

private:
    void record(const std::string& kind, const std::string& sql, const xsql::BindValues& args = {},
                const std::vector<init::db::sql::OutParam>& outs = {}) {
        std::string failure;
        {
            std::lock_guard lock(server_->mu);
            server_->calls.push_back({kind, sql, args, outs});
            auto f = server_->failures.find(sql.empty() ? kind : sql);
            if (f != server_->failures.end()) failure = f->second;
        }
        if (!failure.empty()) throw core::Error(failure);
    }
    std::shared_ptr<FakeServer> server_;
};

class FakeDriver : public init::db::sql::Driver {
public:
    explicit FakeDriver(std::shared_ptr<FakeServer> server) : server_(std::move(server)) {}
    std::unique_ptr<init::db::sql::Connection> connect() override {
        // A ping left behind by its caller may still be connecting when the test swaps
        // the gate, so each connect waits on its own copy.
        std::shared_future<void> gate;
        {
            std::lock_guard lock(gateMu_);
            gate = connectGate_;
        }
        if (gate.valid()) gate.wait();
        if (!connectError.empty()) throw core::Error(connectError);
        auto c = std::make_unique<FakeConnection>(server_);
        last = c.get();
        return c;
    }
    // When set, connects wait until the gate is ready.
    void setConnectGate(std::shared_future<void> gate) {
        std::lock_guard lock(gateMu_);
        connectGate_ = std::move(gate);
    }
    std::string connectError;
    std::atomic<FakeConnection*> last = nullptr;

private:
    std::mutex gateMu_;
    std::shared_future<void> connectGate_;
    std::shared_ptr<FakeServer> server_;
};

}  // namespace lumo::testing
