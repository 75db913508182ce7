#pragma once
// One MySQL connection with its cache of prepared statements. Internal to the backend.

#include <list>
#include <memory>
#include <string>

#include "init/db/mysql/driver.hpp"
#include "init/db/mysql/statement.hpp"

namespace lumo::init::db::mysql {

class Connection : public sql::Connection {
public:
    // Connects and sets the session up. Throws MysqlError.
    explicit Connection(const ClientSettings& settings);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void begin() override;
    void commit() override;
    void rollback() override;
    std::unique_ptr<xsql::Rows> query(const std::string& sql, const xsql::BindValues& args) override;
    int64_t exec(const std::string& sql, const xsql::BindValues& args) override;
    std::vector<sql::ColumnDescription> describe(const std::string& sql, const xsql::BindValues& args) override;
    bool ping(std::chrono::milliseconds limit) override;
    bool broken() const override { return broken_; }

    // The server's max_allowed_packet, read when the connection was made.
    uint64_t maxAllowedPacket() const { return maxPacket_; }

private:
    // Runs `f`; an error that means the connection is gone marks it broken.
    template <class F>
    auto guarded(F&& f) -> decltype(f());
    void runText(const std::string& sql);
    void setUpSession(const ClientSettings& settings);
    std::shared_ptr<Statement> execute(const std::string& sql, const xsql::BindValues& args);
    std::shared_ptr<Statement> statementFor(const std::string& sql);
    void checkPacketSize(const xsql::BindValues& args) const;

    st_mysql* mysql_ = nullptr;
    bool broken_ = false;
    uint64_t maxPacket_ = 0;
    std::list<std::shared_ptr<Statement>> statements_;  // most recently used first
};

}  // namespace lumo::init::db::mysql
