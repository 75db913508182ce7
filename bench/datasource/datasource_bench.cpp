// A trivial statement's round trip through the data-source layer (pool, request
// transaction, backend, value conversion) against the same through the bare client
// library, on the test peers (LUMO_TEST_PG, LUMO_TEST_MYSQL): <name>_bare uses the
// client library alone on one connection, <name>_ours the same work through init/ds.
//
// Round trips on a shared machine drift by a factor of several within minutes, so
// compare the pairs with repetitions in random order and their medians:
//   datasource_bench --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true
//                    --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "init/db/mysql/driver.hpp"
#include "init/db/pg/conninfo.hpp"
#include "init/db/pgds/connection.hpp"
#include "init/db/sql/open.hpp"
#include "init/ds/transactions.hpp"
#include "utils/to_string.hpp"

namespace {

using namespace lumo;

// Reads a connection string from the named environment variable and parses it into a key map. The
// map is empty when the variable is unset or empty, and callers treat that as the signal to skip.
// If a key repeats, the last value wins.
std::map<std::string, std::string> peer(const char* variable) {
    std::map<std::string, std::string> out;
    const char* v = std::getenv(variable);
    if (v == nullptr || *v == '\0') return out;
    for (auto& [k, val] : init::db::pg::parseConnString(v)) out[k] = val;
    return out;
}

// at() throws std::out_of_range when host, port, user, password or dbname is missing, so the
// connection string must name all five. The pool is sized with minCons 2 and maxCons 4.
init::config::DBSettings settingsOf(const std::map<std::string, std::string>& p, const std::string& dialect) {
    init::config::DBSettings s;
    s.name = "bench";
    s.dbType = dialect;
    s.host = p.at("host");
    s.port = init::config::JsonScalar::ofText(p.at("port"));
    s.login = p.at("user");
    s.password = p.at("password");
    s.dbName = p.at("dbname");
    s.minCons = 2;
    s.maxCons = 4;
    return s;
}

// One data source in a registry of its own, as a request would see it.
struct OurSource {
    init::ds::Registry registry;
    explicit OurSource(const init::config::DBSettings& s) {
        // Both drivers are registered on every construction, so either dialect named in dbType can
        // be opened.
        init::db::sql::registerDriver(init::db::Driver::Postgres, init::db::pgds::makeDriver);
        init::db::sql::registerDriver(init::db::Driver::MySql, init::db::mysql::makeDriver);
        init::ds::DataSource ds;
        ds.id = 1;
        ds.name = "bench";
        ds.dbType = s.dbType;
        // The pool is opened from the settings before the data source is moved into the registry.
        // There it gets id 1, the id that every GetTx call below asks for.
        ds.pool = init::db::sql::Open(s);
        registry.add(std::move(ds));
    }
};

// --- PostgreSQL ------------------------------------------------------------------

void pgSelect(PGconn* c) {
    // PQexecParams with no parameters and result format 0 goes through the extended query protocol
    // and returns text. The cell at row 0, column 0 is then read.
    PGresult* r = PQexecParams(c, "select 1", 0, nullptr, nullptr, nullptr, nullptr, 0);
    benchmark::DoNotOptimize(PQgetvalue(r, 0, 0));
    // Each result is cleared every iteration so results do not pile up across the loop.
    PQclear(r);
}

void ourSelect(init::ds::Tx& tx) {
    auto rows = tx.Query("select 1", {});
    rows->next();
    // The cell goes through ToString, so the layer's value conversion is part of what the pair
    // compares.
    benchmark::DoNotOptimize(utils::ToString(rows->values().at(0)));
    rows->close();
}

// One statement inside an open transaction.
void PgStatement_bare(benchmark::State& state) {
    auto p = peer("LUMO_TEST_PG");
    if (p.empty()) return state.SkipWithError("LUMO_TEST_PG is not set");
    // The raw variable is passed to libpq. The parsed map only served as the set-or-unset check.
    PGconn* c = PQconnectdb(std::getenv("LUMO_TEST_PG"));
    // The transaction is opened once, outside the loop, so only the select is timed. It is rolled
    // back afterwards.
    PQclear(PQexec(c, "begin"));
    for (auto _ : state) pgSelect(c);
    PQclear(PQexec(c, "rollback"));
    PQfinish(c);
}

void PgStatement_ours(benchmark::State& state) {
    auto p = peer("LUMO_TEST_PG");
    if (p.empty()) return state.SkipWithError("LUMO_TEST_PG is not set");
    OurSource source(settingsOf(p, "postgresql"));
    init::ds::Transactions txs(source.registry);
    utils::TextMap values;
    // The transaction is taken once, before the loop, so that, as in the bare pair, each iteration
    // costs one statement only.
    auto tx = txs.GetTx(1, values);
    for (auto _ : state) ourSelect(*tx);
}

// A whole request's use of a data source: begin, one statement, commit.
void PgRequest_bare(benchmark::State& state) {
    auto p = peer("LUMO_TEST_PG");
    if (p.empty()) return state.SkipWithError("LUMO_TEST_PG is not set");
    PGconn* c = PQconnectdb(std::getenv("LUMO_TEST_PG"));
    for (auto _ : state) {
        // Begin, select and commit make three round trips per iteration.
        PQclear(PQexec(c, "begin"));
        pgSelect(c);
        PQclear(PQexec(c, "commit"));
    }
    PQfinish(c);
}

// This body is shared by both dialects. The source and its pool are built once and stay warm,
// while a fresh Transactions object is made per iteration and ended with CommitAll, as one request
// would do.
void ourRequest(benchmark::State& state, const std::map<std::string, std::string>& p, const char* dialect) {
    OurSource source(settingsOf(p, dialect));
    utils::TextMap values;
    for (auto _ : state) {
        init::ds::Transactions txs(source.registry);
        ourSelect(*txs.GetTx(1, values));
        txs.CommitAll(values);
    }
}

void PgRequest_ours(benchmark::State& state) {
    auto p = peer("LUMO_TEST_PG");
    if (p.empty()) return state.SkipWithError("LUMO_TEST_PG is not set");
    ourRequest(state, p, "postgresql");
}

// --- MariaDB ---------------------------------------------------------------------

MYSQL* bareMysql(const std::map<std::string, std::string>& p) {
    // Forces TCP and asks for the client_ed25519 authentication plugin by default. On a failed
    // connect the handle is closed and nullptr is returned, which callers turn into a skip. A
    // non-numeric port makes stoul throw.
    MYSQL* m = mysql_init(nullptr);
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m, MYSQL_DEFAULT_AUTH, "client_ed25519");
    if (!mysql_real_connect(m, p.at("host").c_str(), p.at("user").c_str(), p.at("password").c_str(),
                            p.at("dbname").c_str(), static_cast<unsigned>(std::stoul(p.at("port"))), nullptr, 0)) {
        mysql_close(m);
        return nullptr;
    }
    return m;
}

void bareQuery(MYSQL* m, const char* sql) {
    // This is the text protocol. mysql_store_result gives null when a statement returns no result
    // set, such as START TRANSACTION, and the fetch is then skipped.
    mysql_real_query(m, sql, static_cast<unsigned long>(std::strlen(sql)));
    if (MYSQL_RES* r = mysql_store_result(m)) {
        MYSQL_ROW row = mysql_fetch_row(r);
        benchmark::DoNotOptimize(row);
        mysql_free_result(r);
    }
}

// The bare client's prepared statement, prepared once: the protocol our layer uses.
struct BarePrepared {
    // The statement handle belongs to this object and is closed by the destructor, so the object
    // must be destroyed before the connection is closed.
    MYSQL_STMT* stmt;
    long long value = 0;
    // out.buffer points at value inside this object, so the object has to stay where it was
    // constructed.
    MYSQL_BIND out{};
    explicit BarePrepared(MYSQL* m) : stmt(mysql_stmt_init(m)) {
        // 8 is the length of "select 1". The statement is prepared once, and run() only executes
        // it.
        mysql_stmt_prepare(stmt, "select 1", 8);
        out.buffer_type = MYSQL_TYPE_LONGLONG;
        out.buffer = &value;
    }
    ~BarePrepared() { mysql_stmt_close(stmt); }
    void run() {
        mysql_stmt_execute(stmt);
        // The result is bound after each execute, and then stored and fetched into value as a
        // 64-bit integer.
        mysql_stmt_bind_result(stmt, &out);
        mysql_stmt_store_result(stmt);
        mysql_stmt_fetch(stmt);
        benchmark::DoNotOptimize(value);
        // Freeing the stored result lets the next execute start on a clean handle.
        mysql_stmt_free_result(stmt);
    }
};

// One statement inside an open transaction.
void MysqlStatement_bare(benchmark::State& state) {
    auto p = peer("LUMO_TEST_MYSQL");
    if (p.empty()) return state.SkipWithError("LUMO_TEST_MYSQL is not set");
    MYSQL* m = bareMysql(p);
    if (m == nullptr) return state.SkipWithError("cannot connect to the MariaDB peer");
    // As with PostgreSQL, one transaction wraps the whole loop.
    bareQuery(m, "START TRANSACTION");
    for (auto _ : state) bareQuery(m, "select 1");
    bareQuery(m, "ROLLBACK");
    mysql_close(m);
}

void MysqlStatement_barePrepared(benchmark::State& state) {
    auto p = peer("LUMO_TEST_MYSQL");
    if (p.empty()) return state.SkipWithError("LUMO_TEST_MYSQL is not set");
    MYSQL* m = bareMysql(p);
    if (m == nullptr) return state.SkipWithError("cannot connect to the MariaDB peer");
    {
        BarePrepared prepared(m);
        for (auto _ : state) prepared.run();
    }
    mysql_close(m);
}

void MysqlStatement_ours(benchmark::State& state) {
    auto p = peer("LUMO_TEST_MYSQL");
    if (p.empty()) return state.SkipWithError("LUMO_TEST_MYSQL is not set");
    OurSource source(settingsOf(p, "mysql"));
    init::ds::Transactions txs(source.registry);
    utils::TextMap values;
    auto tx = txs.GetTx(1, values);
    for (auto _ : state) ourSelect(*tx);
}

void MysqlRequest_bare(benchmark::State& state) {
    auto p = peer("LUMO_TEST_MYSQL");
    if (p.empty()) return state.SkipWithError("LUMO_TEST_MYSQL is not set");
    MYSQL* m = bareMysql(p);
    if (m == nullptr) return state.SkipWithError("cannot connect to the MariaDB peer");
    for (auto _ : state) {
        // Each of the three statements is a separate text-protocol round trip.
        bareQuery(m, "START TRANSACTION");
        bareQuery(m, "select 1");
        bareQuery(m, "COMMIT");
    }
    mysql_close(m);
}

void MysqlRequest_ours(benchmark::State& state) {
    auto p = peer("LUMO_TEST_MYSQL");
    if (p.empty()) return state.SkipWithError("LUMO_TEST_MYSQL is not set");
    ourRequest(state, p, "mysql");
}

// --- the layer alone ----------------------------------------------------------------

// A connection that answers every statement at once with one row holding 1, so that
// only the layer's own work is measured: pool, request table, transaction, rows.
class InstantConnection : public init::db::sql::Connection {
public:
    // Transaction control does nothing, so no round trip is counted.
    void begin() override {}
    void commit() override {}
    void rollback() override {}
    std::unique_ptr<xsql::Rows> query(const std::string&, const xsql::BindValues&) override {
        class OneRow : public xsql::Rows {
        public:
            std::vector<std::string> columns() const override { return {"?column?"}; }
            // Yields true exactly once. The first call sets done_ and returns true, and every
            // later call sees done_ and returns false.
            bool next() override { return !done_ && (done_ = true); }
            // Always one int64 cell holding 1, whatever the statement was.
            std::vector<xsql::Value> values() override { return {xsql::Value(int64_t{1})}; }
            void close() noexcept override {}

        private:
            bool done_ = false;
        };
        return std::make_unique<OneRow>();
    }
    int64_t exec(const std::string&, const xsql::BindValues&) override { return 0; }
    std::vector<init::db::sql::ColumnDescription> describe(const std::string&, const xsql::BindValues&) override {
        return {};
    }
    bool ping(std::chrono::milliseconds) override { return true; }
    bool broken() const override { return false; }
};

class InstantDriver : public init::db::sql::Driver {
public:
    // Each connect hands the pool a new instant connection.
    std::unique_ptr<init::db::sql::Connection> connect() override { return std::make_unique<InstantConnection>(); }
};

// What a request pays the layer for one data source, round trips excluded.
void LayerRequest(benchmark::State& state) {
    init::ds::Registry registry;
    init::ds::DataSource ds;
    ds.id = 1;
    ds.dbType = "postgresql";
    // The pool is built directly on the instant driver with maxOpen 4 and maxIdle 2, instead of
    // from DBSettings.
    ds.pool = init::db::sql::Database::create(std::make_unique<InstantDriver>(), {.maxOpen = 4, .maxIdle = 2});
    registry.add(ds);
    utils::TextMap values;
    // The loop mirrors ourRequest, so its time approximates what the _ours cases pay on top of
    // their round trips.
    for (auto _ : state) {
        init::ds::Transactions txs(registry);
        ourSelect(*txs.GetTx(1, values));
        txs.CommitAll(values);
    }
}

// LayerRequest does no I/O and keeps the default CPU time. The peer cases use wall-clock time,
// because waiting on the server does not show as CPU time of this process.
BENCHMARK(LayerRequest);
BENCHMARK(PgStatement_bare)->UseRealTime();
BENCHMARK(PgStatement_ours)->UseRealTime();
BENCHMARK(PgRequest_bare)->UseRealTime();
BENCHMARK(PgRequest_ours)->UseRealTime();
BENCHMARK(MysqlStatement_bare)->UseRealTime();
BENCHMARK(MysqlStatement_barePrepared)->UseRealTime();
BENCHMARK(MysqlStatement_ours)->UseRealTime();
BENCHMARK(MysqlRequest_bare)->UseRealTime();
BENCHMARK(MysqlRequest_ours)->UseRealTime();

}  // namespace
