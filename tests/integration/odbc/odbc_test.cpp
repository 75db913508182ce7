// The generic ODBC backend against real servers through other ODBC drivers: PostgreSQL
// (psqlODBC) and MariaDB (MariaDB Connector/ODBC). SQL Server itself cannot run here;
// what is particular to it is covered by the unit tests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/error.hpp"
#include "driver_queries.hpp"
#include "init/db/odbc/odbc_driver.hpp"
#include "init/db/pg/conninfo.hpp"
#include "peers.hpp"
#include "value_print.hpp"

namespace lumo::init::db::odbc {
namespace {

using namespace std::chrono;
using sql::ColumnDescription;
using xsql::BindValues;
using xsql::Value;

xsql::Timestamp at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, uint32_t nanos = 0) {
    return xsql::Timestamp::fromLocal(year(y) / month(mo) / day(d), hours(h) + minutes(mi) + seconds(s), nanos);
}

// Each value is given an empty name, which makes the list bind to `?` placeholders in order.
BindValues positional(std::vector<Value> values) {
    BindValues out;
    for (auto& v : values) out.push_back({"", std::move(v)});
    return out;
}

using testing::readAll;
using testing::single;

// What differs between the two servers the ODBC layer is tested against.
struct Backend {
    const char* name;
    // With BoolsAsChar=0, psqlODBC returns a real bool; MariaDB returns the integer 1.
    Value trueValue;  // what `select 1=1` gives
    std::string typesTable;
    std::string typesRow;
    // One expected value per column of typesTable, in table order, compared element by element
    // against the single row read back.
    std::vector<Value> typesExpected;
    std::string bindTable;
    // Expected in select order (id, amount, name), which is not the table's column order. Here 30
    // comes from varchar(30), 10 and 2 come from decimal(10,2), and the last flag is false only
    // for the not-null id.
    std::vector<ColumnDescription> describeExpected;
    std::string connectionIdQuery;
    // The value bound into `?` comes from connectionIdQuery, run on the connection that is to be
    // cut.
    std::string killStatement;  // one `?`: the connection id
    // Run by the driver on each new connection; initCheck must then read back initValue.
    std::string initStatement;
    std::string initCheck;
    Value initValue;
};

const std::string kLongText = [] {
    std::string s;
    // The mix of two- and three-byte UTF-8 characters means that reads in fixed chunks can end
    // inside a character.
    for (int i = 0; i < 6000; ++i) s += "ž✓x";  // 36000 bytes, crosses read chunks
    return s;
}();

Backend postgresBackend() {
    Backend b;
    b.name = "PostgreSQL";
    b.trueValue = true;
    b.typesTable =
        "create table odbc_types (i int4, bi int8, n numeric(10,2), dp float8, r float4, v varchar(20), t text, "
        "ts timestamp, d date, by bytea, b bool, nul int4)";
    b.typesRow =
        "insert into odbc_types values (-7, 9007199254740993, -1234.05, 2.25, 1.5, 'žluťoučký kůň', 'text ✓', "
        "'2024-02-29 13:45:07.123456', '2023-12-31', '\\x00ff10', true, null)";
    // 9007199254740993 is 2^53+1, which a double cannot hold exactly, so equality shows that int8
    // arrives as an integer. The fraction .123456 is expected as 123456000 nanoseconds.
    b.typesExpected = {-7,       int64_t{9007199254740993},
                       xsql::Decimal{"-1234.05"},
                       2.25,     1.5f,
                       "žluťoučký kůň", "text ✓",
                       at(2024, 2, 29, 13, 45, 7, 123456000),
                       at(2023, 12, 31),
                       xsql::Bytes{std::string("\x00\xff\x10", 3)},
                       true,     nullptr};
    b.bindTable = "create table odbc_binds (id int8, name text, amount numeric(9,2), data bytea)";
    // psqlODBC names the int column INT4 and marks only id as not nullable.
    b.describeExpected = {
        {"id", "INT4", std::nullopt, std::nullopt, std::nullopt, false},
        {"amount", "NUMERIC", std::nullopt, 10, 2, true},
        {"name", "VARCHAR", 30, std::nullopt, std::nullopt, true},
    };
    b.connectionIdQuery = "select pg_backend_pid()";
    b.killStatement = "select pg_terminate_backend(cast(? as int4))";
    b.initStatement = "set application_name = 'odbc_init'";
    b.initCheck = "select current_setting('application_name')";
    b.initValue = "odbc_init";
    return b;
}

Backend mariadbBackend() {
    Backend b;
    b.name = "MariaDB";
    b.trueValue = int64_t{1};
    b.typesTable =
        "create table odbc_types (i int, bi bigint, n decimal(10,2), dp double, r float, v varchar(20), t text, "
        "ts datetime(6), d date, by_ blob, u bigint unsigned, nul int)";
    b.typesRow =
        "insert into odbc_types values (-7, 9007199254740993, -1234.05, 2.25, 1.5, 'žluťoučký kůň', 'text ✓', "
        "'2024-02-29 13:45:07.123456', '2023-12-31', x'00ff10', 18446744073709551615, null)";
    b.typesExpected = {-7,       int64_t{9007199254740993},
                       xsql::Decimal{"-1234.05"},
                       2.25,     1.5f,
                       "žluťoučký kůň", "text ✓",
                       at(2024, 2, 29, 13, 45, 7, 123456000),
                       at(2023, 12, 31),
                       xsql::Bytes{std::string("\x00\xff\x10", 3)},
                       uint64_t{18446744073709551615u},
                       nullptr};
    b.bindTable = "create table odbc_binds (id bigint, name longtext, amount decimal(9,2), data longblob)";
    // The MariaDB driver reports the same int column as INTEGER.
    b.describeExpected = {
        {"id", "INTEGER", std::nullopt, std::nullopt, std::nullopt, false},
        {"amount", "DECIMAL", std::nullopt, 10, 2, true},
        {"name", "VARCHAR", 30, std::nullopt, std::nullopt, true},
    };
    b.connectionIdQuery = "select connection_id()";
    b.killStatement = "kill ?";
    b.initStatement = "set @lumo_init = 'odbc_init'";
    b.initCheck = "select @lumo_init";
    b.initValue = "odbc_init";
    return b;
}

// Parameterised by a factory function; SetUp calls it so that each instance builds its own
// Backend.
class OdbcTest : public ::testing::TestWithParam<Backend (*)()> {
protected:
    void SetUp() override {
        backend = GetParam()();
        if (std::string(backend.name) == "PostgreSQL") {
            LUMO_REQUIRE_POSTGRES();
            // PostgreSQL gets a fresh database per test. MariaDB uses the peer's fixed database,
            // which is why the tables are dropped below.
            database = std::make_unique<testing::TestDatabase>();
            std::map<std::string, std::string> p;
            // The parsed pairs are collected into a map; a key the peer string lacks reads as
            // empty through operator[].
            for (auto& [k, v] : pg::parseConnString(*testing::postgresPeer())) p[k] = v;
            connectionString = "DRIVER={PostgreSQL Unicode};SERVER=" + p["host"] + ";PORT=" + p["port"] +
                               ";DATABASE=" + database->name() + ";UID=" + p["user"] + ";PWD=" + p["password"] +
                               ";BoolsAsChar=0";
        } else {
            LUMO_REQUIRE_MYSQL();
            const auto p = *testing::mysqlPeer();
            connectionString = "DRIVER={MariaDB Unicode};SERVER=" + p.host + ";PORT=" + p.port +
                               ";DATABASE=" + p.database + ";UID=" + p.user + ";PWD=" + p.password;
        }
        // The second part of the settings is the list of init statements, empty here.
        driver = makeOdbcDriver({connectionString, {}});
        conn = driver->connect();
        // Dropping every table the tests create keeps the shared MariaDB database from carrying
        // rows between tests.
        for (const char* t : {"odbc_types", "odbc_binds", "odbc_desc", "odbc_tx"}) conn->exec(std::string("drop table if exists ") + t, {});
    }

    Backend backend;
    std::unique_ptr<testing::TestDatabase> database;
    std::string connectionString;
    std::unique_ptr<sql::Driver> driver;
    std::unique_ptr<sql::Connection> conn;
};

TEST_P(OdbcTest, BooleanQuery) {
    EXPECT_EQ(single(*conn, "select 1=1"), backend.trueValue);
}

TEST_P(OdbcTest, TypedValues) {
    conn->exec(backend.typesTable, {});
    // exec returns the number of affected rows.
    EXPECT_EQ(conn->exec(backend.typesRow, {}), 1);
    auto rows = conn->query("select * from odbc_types", {});
    EXPECT_EQ(rows->columns().size(), backend.typesExpected.size());
    auto all = readAll(*rows);
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(all[0].size(), backend.typesExpected.size());
    for (size_t i = 0; i < all[0].size(); ++i) EXPECT_EQ(all[0][i], backend.typesExpected[i]) << "column " << i;
}

TEST_P(OdbcTest, PositionalBindsIncludingNull) {
    conn->exec(backend.bindTable, {});
    const std::string binary("\x00\x01\xfe\xff", 4);
    EXPECT_EQ(conn->exec("insert into odbc_binds values (?, ?, ?, ?)",
                         positional({int64_t{1}, "Łódź ✓", xsql::Decimal{"10.25"}, xsql::Bytes{binary}})),
              1);
    // The second row binds the long text together with two nulls for the numeric and binary
    // columns.
    EXPECT_EQ(conn->exec("insert into odbc_binds values (?, ?, ?, ?)", positional({int64_t{2}, kLongText, nullptr, nullptr})),
              1);

    auto rows = conn->query("select name, amount, data from odbc_binds where id = ?", positional({int64_t{1}}));
    auto all = readAll(*rows);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], (std::vector<Value>{"Łódź ✓", xsql::Decimal{"10.25"}, xsql::Bytes{binary}}));

    rows = conn->query("select name, amount, data from odbc_binds where id = ?", positional({int64_t{2}}));
    all = readAll(*rows);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], (std::vector<Value>{kLongText, nullptr, nullptr}));

    // A bound null never compares equal in SQL, so the count is 0 even though both rows have a
    // name.
    EXPECT_EQ(single(*conn, "select count(*) from odbc_binds where name = ?", positional({nullptr})), Value(int64_t{0}));
    EXPECT_EQ(single(*conn, "select count(*) from odbc_binds where name = ?", positional({"Łódź ✓"})), Value(int64_t{1}));
    // An update that matches no row returns 0 rather than failing.
    EXPECT_EQ(conn->exec("update odbc_binds set name = ? where id = ?", positional({"x", int64_t{99}})), 0);
}

TEST_P(OdbcTest, DescribeOfDerivedTable) {
    conn->exec("create table odbc_desc (id int not null, amount decimal(10,2), name varchar(30))", {});
    // where 1=0 yields no rows, so the columns come only from the statement's metadata.
    EXPECT_EQ(conn->describe("select * from (select id, amount, name from odbc_desc) src where 1=0", {}),
              backend.describeExpected);
}

TEST_P(OdbcTest, TransactionsCommitAndRollBack) {
    conn->exec("create table odbc_tx (id int)", {});
    // A second connection sees only what conn has committed, which separates commit from rollback.
    auto other = driver->connect();

    conn->begin();
    conn->exec("insert into odbc_tx values (1)", {});
    EXPECT_EQ(single(*conn, "select count(*) from odbc_tx"), Value(int64_t{1}));
    // After the rollback, conn itself no longer sees its own insert.
    conn->rollback();
    EXPECT_EQ(single(*conn, "select count(*) from odbc_tx"), Value(int64_t{0}));

    conn->begin();
    conn->exec("insert into odbc_tx values (2)", {});
    conn->commit();
    // Only row 2, the committed one, is visible, so the count is 1.
    EXPECT_EQ(single(*other, "select count(*) from odbc_tx"), Value(int64_t{1}));

    // Back in autocommit: a statement is visible to others at once.
    conn->exec("insert into odbc_tx values (3)", {});
    // No begin precedes this insert, and the count rising from 1 to 2 shows that commit returned
    // conn to autocommit.
    EXPECT_EQ(single(*other, "select count(*) from odbc_tx"), Value(int64_t{2}));

    // A commit with no open transaction throws.
    EXPECT_THROW(conn->commit(), core::Error);
}

TEST_P(OdbcTest, InitStatementsRunOnEveryNewConnection) {
    auto initialised = makeOdbcDriver({connectionString, {backend.initStatement}});
    // Two connections are checked, so the init statement must run on every connect, not only on
    // the first.
    for (int i = 0; i < 2; ++i) {
        auto c = initialised->connect();
        EXPECT_EQ(single(*c, backend.initCheck), backend.initValue);
    }
    auto failing = makeOdbcDriver({connectionString, {"no such statement"}});
    // A failing init statement makes connect itself throw.
    EXPECT_THROW(failing->connect(), core::Error);
}

TEST_P(OdbcTest, ServerErrorsCarryTheDriverText) {
    try {
        conn->query("select * from no_such_table", {});
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("no_such_table"));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("SQLSTATE"));
    }
    // A plain SQL error does not mark the connection broken.
    EXPECT_FALSE(conn->broken());
}

TEST_P(OdbcTest, PingAndBrokenConnection) {
    EXPECT_TRUE(conn->ping(seconds(5)));
    const Value id = single(*conn, backend.connectionIdQuery);
    auto admin = driver->connect();
    // The kill runs through query because the PostgreSQL form is a select; the result is closed
    // right away.
    admin->query(backend.killStatement, positional({id}))->close();

    // The first use after the kill throws, and from then on the connection reports broken and
    // fails ping. admin, a separate connection, still answers.
    EXPECT_THROW(readAll(*conn->query("select 1", {})), core::Error);
    EXPECT_TRUE(conn->broken());
    EXPECT_FALSE(conn->ping(seconds(5)));
    EXPECT_TRUE(admin->ping(seconds(5)));
}

TEST_P(OdbcTest, ConnectFailureDoesNotEchoTheConnectionString) {
    // The test servers trust loopback logins, so an unknown database makes the failure.
    auto bad = makeOdbcDriver(
        {connectionString + ";DATABASE=no_such_database;PWD=wrong-secret", {}, positionalOnly, "probe"});
    try {
        bad->connect();
        FAIL() << "connected to a database that does not exist";
    } catch (const core::Error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("probe: cannot connect: "));
        EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("wrong-secret")));
    }
}

// Each instance is named after Backend::name, for example PostgreSQL or MariaDB.
INSTANTIATE_TEST_SUITE_P(Servers, OdbcTest, ::testing::Values(&postgresBackend, &mariadbBackend),
                         [](const auto& info) { return std::string(info.param().name); });

// Batches with several results, which SQLMoreResults walks through.
TEST(OdbcPostgres, BatchesSkipToTheirResultSetAndCountTheLastStatement) {
    LUMO_REQUIRE_POSTGRES();
    testing::TestDatabase db;
    std::map<std::string, std::string> p;
    for (auto& [k, v] : pg::parseConnString(*testing::postgresPeer())) p[k] = v;
    auto driver = makeOdbcDriver({"DRIVER={PostgreSQL Unicode};SERVER=" + p["host"] + ";PORT=" + p["port"] +
                                      ";DATABASE=" + db.name() + ";UID=" + p["user"] + ";PWD=" + p["password"],
                                  {}});
    auto conn = driver->connect();
    // exec reports the count of the batch's last statement: the update matches ids 2 and 3, giving
    // 2.
    EXPECT_EQ(conn->exec("create table odbc_batch (id int); insert into odbc_batch values (1), (2), (3); "
                         "update odbc_batch set id = id + 1 where id > 1",
                         {}),
              2);
    // The insert's count is skipped and the first result set is read: the four rows now in the
    // table.
    EXPECT_EQ(single(*conn, "insert into odbc_batch values (4); select count(*) from odbc_batch"), Value(int64_t{4}));
}

// The query timeout of every statement. psqlODBC keeps it as the SQL Server driver does;
// MariaDB's ODBC driver ignores it, so it is tried on PostgreSQL only.
TEST(OdbcPostgres, AStatementPastItsTimeLimitFailsAndTheConnectionStaysUsable) {
    LUMO_REQUIRE_POSTGRES();
    testing::TestDatabase db;
    std::map<std::string, std::string> p;
    for (auto& [k, v] : pg::parseConnString(*testing::postgresPeer())) p[k] = v;
    OdbcSettings settings{"DRIVER={PostgreSQL Unicode};SERVER=" + p["host"] + ";PORT=" + p["port"] +
                              ";DATABASE=" + db.name() + ";UID=" + p["user"] + ";PWD=" + p["password"] +
                              ";BoolsAsChar=0",
                          {}};
    // With one second against a 30-second sleep, the statement must be ended by the timeout.
    settings.statementTimeout = seconds(1);
    auto driver = makeOdbcDriver(settings);
    auto conn = driver->connect();
    EXPECT_THROW(readAll(*conn->query("select pg_sleep(30)", {})), core::Error);
    // The timeout does not mark the connection broken, and the next query on it succeeds.
    EXPECT_FALSE(conn->broken());
    EXPECT_EQ(single(*conn, "select 1=1"), Value(true));
}

}  // namespace
}  // namespace lumo::init::db::odbc
