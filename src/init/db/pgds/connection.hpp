#pragma once
// The PostgreSQL backend of data sources, over the project's libpq layer.
//
// Statements run unprepared with untyped text parameters ($1, $2 … as the bind lexer
// wrote them): application statements are too varied to be worth preparing per
// connection, and libpq sends such a statement in one round trip anyway.

#include <map>
#include <memory>
#include <string>

#include "init/db/conn_config.hpp"
#include "init/db/pg/connection.hpp"
#include "init/db/sql/driver.hpp"

namespace lumo::init::db::pgds {

class Connection : public sql::Connection {
public:
    explicit Connection(std::unique_ptr<pg::Connection> conn);

    void begin() override;
    void commit() override;
    void rollback() override;
    std::unique_ptr<xsql::Rows> query(const std::string& sql, const xsql::BindValues& args) override;
    int64_t exec(const std::string& sql, const xsql::BindValues& args) override;
    std::vector<sql::ColumnDescription> describe(const std::string& sql, const xsql::BindValues& args) override;
    bool ping(std::chrono::milliseconds limit) override;
    bool broken() const override;

    pg::Connection& raw() { return *conn_; }

private:
    pg::Result run(const std::string& sql, const xsql::BindValues& args);
    std::string typeName(unsigned typeOid);

    std::unique_ptr<pg::Connection> conn_;
    std::map<unsigned, std::string> typeNames_;  // types looked up on this connection
};

class Driver : public sql::Driver {
public:
    // libpq keywords and values; run-time options already folded into "options".
    explicit Driver(pg::ConnPairs params) : params_(std::move(params)) {}
    std::unique_ptr<sql::Connection> connect() override;

private:
    pg::ConnPairs params_;
};

// The driver of a `postgresql` data source: its connection text (pgConStrDS) with the
// run-time options passed to the server as parameters of every connection.
std::unique_ptr<sql::Driver> makeDriver(const Config& config);

}  // namespace lumo::init::db::pgds
