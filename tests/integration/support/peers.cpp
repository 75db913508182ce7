/*
 * Gives each test a throwaway PostgreSQL database and reads the peer environment variables.
 * TestDatabase clones the template named by LUMO_TEST_PG_TEMPLATE (default lumo_template) over the
 * admin connection from LUMO_TEST_PG. It drops that database with force when destroyed. connInfo
 * and settings reuse the admin parameters but point at the new database. Each helper opens its own
 * libpq connection per call. TestDatabase and the helpers expect LUMO_TEST_PG to be set, which
 * LUMO_REQUIRE_POSTGRES checks first.
 */
#include "peers.hpp"

#include <libpq-fe.h>

#include <chrono>
#include <thread>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "init/db/pg/conninfo.hpp"

namespace lumo::testing {

namespace {

std::map<std::string, std::string> peerParams() {
    std::map<std::string, std::string> out;
    for (auto& [k, v] : init::db::pg::parseConnString(*postgresPeer())) out[k] = v;
    return out;
}

void run(const std::string& connInfo, const std::string& sql) {
    PGconn* c = PQconnectdb(connInfo.c_str());
    // A failed connection still needs PQfinish, so the error message is copied before that call.
    if (PQstatus(c) != CONNECTION_OK) {
        std::string m = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("test peer: " + m);
    }
    PGresult* r = PQexec(c, sql.c_str());
    auto status = PQresultStatus(r);
    // The message is copied before PQclear frees the result. Both success statuses count, so
    // statements with or without rows pass.
    std::string m = PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error("test sql: " + m);
}

}  // namespace

std::optional<std::string> postgresPeer() {
    const char* v = std::getenv("LUMO_TEST_PG");
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

bool runningUnderCi() {
    const char* v = std::getenv("CI");
    return v != nullptr && std::string(v) == "true";
}

TestDatabase::TestDatabase() {
    static std::atomic<int> counter{0};
    // The process id plus a process-wide counter keeps names distinct between parallel test
    // processes and between tests in one process.
    name_ = "lumo_t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    const char* tpl = std::getenv("LUMO_TEST_PG_TEMPLATE");
    std::string from = tpl ? tpl : "lumo_template";
    run(*postgresPeer(), "create database " + name_ + " template " + from);
}

TestDatabase::~TestDatabase() {
    try {
        run(*postgresPeer(), "drop database if exists " + name_ + " with (force)");
    } catch (const std::exception& e) {
        // The failure is reported through gtest rather than thrown, because an exception leaving a
        // destructor would terminate the run.
        ADD_FAILURE() << e.what();
    }
}

std::string TestDatabase::connInfo() const {
    std::string out;
    for (auto& [k, v] : peerParams()) {
        if (k == "dbname") continue;
        // dbname is skipped here and appended last, so the new database replaces the admin one.
        out += k + "='" + v + "' ";
    }
    return out + "dbname='" + name_ + "'";
}

init::config::DBSettings TestDatabase::settings() const {
    auto p = peerParams();
    init::config::DBSettings s;
    s.host = p["host"];
    s.port = init::config::JsonScalar::ofText(p["port"]);
    s.login = p["user"];
    s.password = p["password"];
    s.dbName = name_;
    s.minCons = 1;
    s.maxCons = 4;
    return s;
}

void TestDatabase::exec(const std::string& sql) const { run(connInfo(), sql); }

bool TestDatabase::waitUntil(const std::string& condition, std::chrono::milliseconds limit) const {
    PGconn* c = PQconnectdb(connInfo().c_str());
    const std::string sql = "select (" + condition + ")";
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool met = false;
    // Polling stops on a lost connection, a true result or the deadline. A query error counts as
    // not met and is retried after 10 ms.
    while (PQstatus(c) == CONNECTION_OK && !met && std::chrono::steady_clock::now() < deadline) {
        PGresult* r = PQexec(c, sql.c_str());
        met = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && std::string(PQgetvalue(r, 0, 0)) == "t";
        PQclear(r);
        if (!met) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    PQfinish(c);
    return met;
}

}  // namespace lumo::testing
