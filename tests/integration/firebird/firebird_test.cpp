// The Firebird backend against a real Firebird 3 server (tests/peers/firebird.sh).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "core/error.hpp"
#include "data_source_peers.hpp"
#include "driver_queries.hpp"
#include "init/db/firebird/firebird_driver.hpp"
#include "value_print.hpp"

namespace lumo::init::db::firebird {
namespace {

using namespace std::chrono;
using sql::ColumnDescription;
using xsql::BindValues;
using xsql::Value;

Config peerConfig() {
    auto p = *testing::peerParams("LUMO_TEST_FIREBIRD");
    Config c;
    c.dbType = "firebird";
    c.name = "fbtest";
    c.host = p["host"];
    c.port = config::JsonScalar::ofText(p["port"]);
    c.dbName = p["dbname"];
    c.login = p["user"];
    c.password = p["password"];
    return c;
}

using testing::readAll;
using testing::single;

// An empty name on every bind makes them positional, in the order given; the values are moved out
// of the argument.
BindValues positional(std::vector<Value> values) {
    BindValues out;
    for (auto& v : values) out.push_back({"", std::move(v)});
    return out;
}

// Builds a timestamp from a local date and time of day; at(2024, 2, 29, 13, 45, 7, 123400000) is
// 13:45:07.1234 on that day.
xsql::Timestamp at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, uint32_t nanos = 0) {
    return xsql::Timestamp::fromLocal(year(y) / month(mo) / day(d), hours(h) + minutes(mi) + seconds(s), nanos);
}

class FirebirdTest : public ::testing::Test {
protected:
    // Each test gets its own driver and one connection; the driver is kept so a test can open
    // further connections.
    void SetUp() override {
        LUMO_REQUIRE_FIREBIRD();
        driver = makeFirebirdDriver(peerConfig());
        conn = driver->connect();
    }

    std::unique_ptr<sql::Driver> driver;
    std::unique_ptr<sql::Connection> conn;
};

TEST_F(FirebirdTest, BooleanQueryAndAttachmentSettings) {
    EXPECT_EQ(single(*conn, "select (1 = 1) from rdb$database"), Value(true));
    EXPECT_EQ(single(*conn, "select (1 = 2) from rdb$database"), Value(false));
    // The application name and the character set reach the server.
    EXPECT_EQ(single(*conn,
                     "select trim(mon$remote_process) from mon$attachments "
                     "where mon$attachment_id = current_connection"),
              Value("lumo"));
    EXPECT_EQ(single(*conn,
                     "select trim(rdb$get_context('SYSTEM', 'CLIENT_PROCESS')) from rdb$database"),
              Value("lumo"));
    // The attachment's character set is looked up by id and must be UTF8, which the non-ASCII
    // texts in later tests rely on.
    EXPECT_EQ(single(*conn,
                     "select trim(c.rdb$character_set_name) from mon$attachments a "
                     "join rdb$character_sets c on c.rdb$character_set_id = a.mon$character_set_id "
                     "where a.mon$attachment_id = current_connection"),
              Value("UTF8"));
}

TEST_F(FirebirdTest, TypedValues) {
    // recreate table replaces any earlier fb_types, so a rerun starts from an empty table.
    conn->exec(
        "recreate table fb_types (i integer, bi bigint, si smallint, n numeric(10,2), d decimal(4,3), "
        "f float, dp double precision, v varchar(20), c char(5), ts timestamp, dt date, tm time, "
        "bt blob sub_type text, bb blob sub_type binary, b boolean, o varchar(4) character set octets, nul integer)",
        {});
    conn->exec(
        "insert into fb_types values (-7, 9007199254740993, 3, -1234.05, 0.005, 1.5, 2.25, 'žluťoučký kůň', 'ab', "
        "'2024-02-29 13:45:07.1234', '2023-12-31', '08:09:10', 'velký text ✓', x'00ff10', true, x'41420043', null)",
        {});

    auto rows = conn->query("select * from fb_types", {});
    // Unquoted identifiers come back upper-cased.
    EXPECT_THAT(rows->columns(), ::testing::ElementsAre("I", "BI", "SI", "N", "D", "F", "DP", "V", "C", "TS", "DT",
                                                        "TM", "BT", "BB", "B", "O", "NUL"));
    auto all = readAll(*rows);
    ASSERT_EQ(all.size(), 1u);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so BI must stay an
    // integer; NUMERIC and DECIMAL come back as decimals with their scale, CHAR 'ab' without its
    // padding, TIME as text, and the octets varchar as bytes with its zero byte.
    const std::vector<Value> expected = {
        Value(-7),
        Value(int64_t{9007199254740993}),
        Value(3),
        Value(xsql::Decimal{"-1234.05"}),
        Value(xsql::Decimal{"0.005"}),
        Value(1.5f),
        Value(2.25),
        Value("žluťoučký kůň"),
        Value("ab"),
        Value(at(2024, 2, 29, 13, 45, 7, 123400000)),
        Value(at(2023, 12, 31)),
        Value("08:09:10"),
        Value("velký text ✓"),
        Value(xsql::Bytes{std::string("\x00\xff\x10", 3)}),
        Value(true),
        Value(xsql::Bytes{std::string("AB\0C", 4)}),
        Value(nullptr),
    };
    ASSERT_EQ(all[0].size(), expected.size());
    // Each mismatch reports its column index.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(all[0][i], expected[i]) << "column " << i;
}

TEST_F(FirebirdTest, ExactDecimalsKeepTheirScale) {
    struct Case {
        const char* expr;
        const char* text;
    } cases[] = {
        {"cast(-0.05 as numeric(9,2))", "-0.05"},
        {"cast(0 as numeric(5,3))", "0.000"},
        {"cast(12 as numeric(4,1))", "12.0"},
        {"cast(-922337203685477.5808 as numeric(18,4))", "-922337203685477.5808"},
        {"cast(1.5 as numeric(9,2)) * 3", "4.50"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(single(*conn, std::string("select ") + c.expr + " from rdb$database"), Value(xsql::Decimal{c.text}))
            << c.expr;
    }
}

TEST_F(FirebirdTest, DescribeOfDerivedTable) {
    conn->exec("recreate table fb_desc (id integer not null, amount numeric(10,2), name varchar(30), "
               "code char(3), ts timestamp, note blob sub_type text, price double precision)",
               {});
    // where 1=0 returns no rows, so only the derived table's shape is read.
    auto cols = conn->describe("select * from (select id, amount, name, code, ts, note, price from fb_desc) src "
                               "where 1=0",
                               {});
    // id is NOT NULL and so reports false in the last field; AMOUNT, declared numeric(10,2), is
    // expected with 18 and 2, VARCHAR and CHAR with their lengths.
    const std::vector<ColumnDescription> expected = {
        {"ID", "INTEGER", std::nullopt, std::nullopt, std::nullopt, false},
        {"AMOUNT", "NUMERIC", std::nullopt, 18, 2, true},
        {"NAME", "VARCHAR", 30, std::nullopt, std::nullopt, true},
        {"CODE", "CHAR", 3, std::nullopt, std::nullopt, true},
        {"TS", "TIMESTAMP", std::nullopt, std::nullopt, std::nullopt, true},
        {"NOTE", "BLOB", std::nullopt, std::nullopt, std::nullopt, true},
        {"PRICE", "DOUBLE PRECISION", std::nullopt, std::nullopt, std::nullopt, true},
    };
    EXPECT_EQ(cols, expected);
}

TEST_F(FirebirdTest, PositionalBindsIncludingNull) {
    conn->exec("recreate table fb_binds (id integer, name varchar(40), amount numeric(9,2), ts timestamp, "
               "flag boolean, body blob sub_type text, data blob sub_type binary)",
               {});
    const std::string longText(40000, 'x');
    const std::string binary("\x00\x01\xfe\xff", 4);
    // Strings are bound for the integer, numeric, timestamp and boolean columns as well; a
    // 40000-character text and four raw bytes, including 0x00 and 0xff, go into the two blobs.
    EXPECT_EQ(conn->exec("insert into fb_binds values (?, ?, ?, ?, ?, ?, ?)",
                         positional({"1", "Łódź ✓", "10.25", "2024-01-02 03:04:05", "true", longText,
                                     xsql::Bytes{binary}})),
              1);
    // The second row binds null for every column except id and the timestamp.
    EXPECT_EQ(conn->exec("insert into fb_binds values (?, ?, ?, ?, ?, ?, ?)",
                         positional({int64_t{2}, nullptr, nullptr, at(2020, 5, 6, 7, 8, 9), nullptr, nullptr,
                                     nullptr})),
              1);

    auto rows = conn->query("select id, name, amount, ts, flag, body, data from fb_binds where id = ?",
                            positional({"1"}));
    auto all = readAll(*rows);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], (std::vector<Value>{1, "Łódź ✓", xsql::Decimal{"10.25"}, at(2024, 1, 2, 3, 4, 5), true, longText,
                                          xsql::Bytes{binary}}));

    rows = conn->query("select name, ts from fb_binds where id = ? and name is null", positional({2}));
    all = readAll(*rows);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], (std::vector<Value>{nullptr, at(2020, 5, 6, 7, 8, 9)}));

    // A null parameter compares as unknown, as in SQL.
    EXPECT_EQ(single(*conn, "select count(*) from fb_binds where id = ?", positional({nullptr})), Value(0));
    // An update that matches no row returns 0.
    EXPECT_EQ(conn->exec("update fb_binds set name = ? where id = ?", positional({"x", "99"})), 0);

    // A placeholder with no bound value makes the query throw.
    EXPECT_THROW(conn->query("select id from fb_binds where id = ?", {}), core::Error);
}

TEST_F(FirebirdTest, TransactionsCommitAndRollBack) {
    conn->exec("recreate table fb_tx (id integer)", {});
    // A second connection shows what other sessions see.
    auto other = driver->connect();

    conn->begin();
    conn->exec("insert into fb_tx values (1)", {});
    EXPECT_EQ(single(*conn, "select count(*) from fb_tx"), Value(1));
    conn->rollback();
    EXPECT_EQ(single(*conn, "select count(*) from fb_tx"), Value(0));

    conn->begin();
    conn->exec("insert into fb_tx values (2)", {});
    // Uncommitted rows stay invisible to the other connection until commit.
    EXPECT_EQ(single(*other, "select count(*) from fb_tx"), Value(0));
    conn->commit();
    EXPECT_EQ(single(*other, "select count(*) from fb_tx"), Value(1));

    // commit with no transaction open throws, and so does a second begin; the rollback ends the
    // open transaction so the test does not leave it running.
    EXPECT_THROW(conn->commit(), core::Error);
    conn->begin();
    EXPECT_THROW(conn->begin(), core::Error);
    conn->rollback();
}

TEST_F(FirebirdTest, ServerErrorsCarryTheServerText) {
    try {
        conn->query("select * from no_such_table", {});
        FAIL() << "no error";
    } catch (const core::Error& e) {
        // The server's text names the table upper-cased, as Firebird stores unquoted identifiers.
        EXPECT_THAT(e.what(), ::testing::HasSubstr("NO_SUCH_TABLE"));
    }
    // A statement error leaves the connection usable.
    EXPECT_FALSE(conn->broken());
    EXPECT_EQ(single(*conn, "select 1 from rdb$database"), Value(1));
}

TEST_F(FirebirdTest, PingAndBrokenConnection) {
    EXPECT_TRUE(conn->ping(seconds(5)));
    EXPECT_FALSE(conn->broken());

    const Value id = single(*conn, "select current_connection from rdb$database");
    auto admin = driver->connect();
    // Deleting this connection's row from mon$attachments, from another connection, ends the
    // attachment on the server.
    admin->exec("delete from mon$attachments where mon$attachment_id = ?", positional({id}));

    EXPECT_THROW(conn->query("select 1 from rdb$database", {}), core::Error);
    // The failed query marks the connection broken and later pings fail, while the other
    // connection stays alive.
    EXPECT_TRUE(conn->broken());
    EXPECT_FALSE(conn->ping(seconds(5)));
    EXPECT_TRUE(admin->ping(seconds(5)));
}

TEST_F(FirebirdTest, WrongPasswordIsRefused) {
    Config c = peerConfig();
    c.password = "wrong";
    try {
        makeFirebirdDriver(c)->connect();
        FAIL() << "connected with a wrong password";
    } catch (const core::Error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("firebird: cannot attach "));
        // The message must not contain the password that was given.
        EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("wrong")));
    }
}

}  // namespace
}  // namespace lumo::init::db::firebird
