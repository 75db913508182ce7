// A result stays readable while later statements run on its connection, on every
// backend: a component may run a lookup per row it reads. Backends that hold one open
// cursor per connection keep the unread rows; past the data source's limit, reading
// on fails with a clear error instead of ending early.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "core/error.hpp"
#include "data_source_peers.hpp"
#include "driver_queries.hpp"
#include "init/db/firebird/firebird_driver.hpp"
#include "init/db/mysql/driver.hpp"
#include "init/db/odbc/odbc_driver.hpp"
#include "init/db/oracle/oci_api.hpp"
#include "init/db/oracle/oracle_driver.hpp"
#include "init/db/pg/conninfo.hpp"
#include "init/db/pgds/connection.hpp"
#include "peers.hpp"
#include "value_print.hpp"

namespace lumo::init::db {
namespace {

using ::testing::HasSubstr;
using xsql::Value;

// Splits the PostgreSQL peer's connection string into a map; a key given twice keeps its last
// value, and a key that is missing reads back as an empty string once indexed with operator[]. The
// peer is dereferenced, so this runs only after SetUp has seen the peer present.
std::map<std::string, std::string> postgresParams() {
    std::map<std::string, std::string> p;
    for (auto& [k, v] : pg::parseConnString(*testing::postgresPeer())) p[k] = v;
    return p;
}

// The port goes in as text, not as a number, exactly as the connection string spelled it.
Config postgresConfig() {
    auto p = postgresParams();
    Config c;
    c.dbType = "postgresql";
    c.name = "pg";
    c.host = p["host"];
    c.port = config::JsonScalar::ofText(p["port"]);
    c.dbName = p["dbname"];
    c.login = p["user"];
    c.password = p["password"];
    return c;
}

Config mysqlConfig() { return Config::fromSettings(testing::mysqlPeer()->settings()); }

// Dereferences the peer parameters, so it is only called from a driver lambda, after SetUp has
// checked that the Firebird peer exists.
Config firebirdConfig() {
    auto p = *testing::peerParams("LUMO_TEST_FIREBIRD");
    Config c;
    c.dbType = "firebird";
    c.name = "fb";
    c.host = p["host"];
    c.port = config::JsonScalar::ofText(p["port"]);
    c.dbName = p["dbname"];
    c.login = p["user"];
    c.password = p["password"];
    return c;
}

// The OCI stub answers every query with the rows scripted here.
void scriptOciStub() {
    // RTLD_LOCAL keeps the stub's symbols out of the global namespace; the controls are then
    // fetched by name, and each cast must match the exported signature or the calls below are
    // undefined behavior.
    void* lib = dlopen(LUMO_OCI_STUB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) throw core::Error(std::string("cannot open the OCI stub: ") + dlerror());
    auto reset = reinterpret_cast<void (*)()>(dlsym(lib, "ocistub_reset"));
    auto column = reinterpret_cast<void (*)(const char*, unsigned short, unsigned short, short, signed char, int, int)>(
        dlsym(lib, "ocistub_add_column"));
    auto row = reinterpret_cast<void (*)(const char* const*, int)>(dlsym(lib, "ocistub_add_row"));
    if (reset == nullptr || column == nullptr || row == nullptr) throw core::Error("the OCI stub lacks its controls");
    // Clearing first means every driver made for OCI starts from the same single text column named
    // V and the same three rows.
    reset();
    column("V", oracle::oci::SQLT_CHR, 10, 0, 0, 1, 1);
    // Each row holds one value, so the address of v serves as a one-element array of C strings.
    for (const char* v : {"r1", "r2", "r3"}) row(&v, 1);
}

using DriverFor = std::function<std::unique_ptr<sql::Driver>(int64_t maxBufferedResultBytes)>;

// One backend's setup: peerMissing decides whether the test is skipped, and driver builds a new
// driver for a given buffered-result limit.
struct Backend {
    const char* name;
    std::function<bool()> peerMissing;
    DriverFor driver;
    std::string threeRows;  // the texts r1, r2, r3 in this order
    std::string lookup;     // any statement that returns one row
};

// The config is rebuilt on every call and only the limit is overwritten, so connect(1) gives the
// same data source with maxBufferedResultBytes set to 1.
template <class F>
DriverFor fromConfig(Config (*config)(), F make) {
    return [config, make](int64_t limit) {
        Config c = config();
        c.maxBufferedResultBytes = limit;
        return make(c);
    };
}

const std::string kUnion = "select 'r1' as v union all select 'r2' union all select 'r3'";
// Firebird needs a FROM clause, so each branch selects from the one-row rdb$database; the first
// branch's cast makes the column varchar(5).
const std::string kFirebirdUnion =
    "select cast('r1' as varchar(5)) from rdb$database union all select 'r2' from rdb$database "
    "union all select 'r3' from rdb$database";

// Any name not matched below falls through to OCI, whose peer is never missing because the stub
// answers locally.
Backend backend(const std::string& name) {
    auto noPg = [] { return !testing::postgresPeer(); };
    auto noMysql = [] { return !testing::mysqlPeer(); };
    if (name == "PostgreSQL") return {"PostgreSQL", noPg, fromConfig(postgresConfig, pgds::makeDriver), kUnion, "select 1"};
    if (name == "MariaDB") return {"MariaDB", noMysql, fromConfig(mysqlConfig, mysql::makeDriver), kUnion, "select 1"};
    if (name == "Firebird") {
        return {"Firebird", [] { return !testing::peerParams("LUMO_TEST_FIREBIRD"); },
                fromConfig(firebirdConfig, [](const Config& c) { return firebird::makeFirebirdDriver(c); }),
                kFirebirdUnion, "select 1 from rdb$database"};
    }
    if (name == "ODBC-PostgreSQL" || name == "ODBC-MariaDB") {
        const bool pgOdbc = name == "ODBC-PostgreSQL";
        // The name is chosen from string literals because name is a reference to a temporary built
        // from GetParam(); storing its c_str() in Backend::name would leave a dangling pointer
        // once SetUp's statement ends.
        return {name == "ODBC-PostgreSQL" ? "ODBC-PostgreSQL" : "ODBC-MariaDB", pgOdbc ? noPg : noMysql,
                [pgOdbc](int64_t limit) {
                    odbc::OdbcSettings s;
                    if (pgOdbc) {
                        auto p = postgresParams();
                        s.connectionString = "DRIVER={PostgreSQL Unicode};SERVER=" + p["host"] + ";PORT=" + p["port"] +
                                             ";DATABASE=" + p["dbname"] + ";UID=" + p["user"] + ";PWD=" + p["password"];
                    } else {
                        // Copies the MariaDB peer; it is dereferenced because SetUp has already
                        // skipped the test when it is absent.
                        const auto p = *testing::mysqlPeer();
                        s.connectionString = "DRIVER={MariaDB Unicode};SERVER=" + p.host + ";PORT=" + p.port +
                                             ";DATABASE=" + p.database + ";UID=" + p.user + ";PWD=" + p.password;
                    }
                    s.maxBufferedResultBytes = limit;
                    return odbc::makeOdbcDriver(std::move(s));
                },
                kUnion, "select 1"};
    }
    return {"OCI", [] { return false; },
            [](int64_t limit) {
                // Scripting runs on every driver creation, so the stub answers both the three-row
                // query and the lookup with r1, r2, r3.
                scriptOciStub();
                oracle::OracleSettings s;
                s.user = "scott";
                s.connectString = "db.example:1521/ORCL";
                s.clientLibrary = LUMO_OCI_STUB_LIBRARY;
                s.maxBufferedResultBytes = limit;
                return oracle::makeOracleDriver(std::move(s));
            },
            "select v from t", "select v from t"};
}

class KeptRowsTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        b = backend(GetParam());
        // A missing peer skips the test locally but fails it under CI; a fatal failure in SetUp
        // keeps the test body from running.
        if (b.peerMissing()) {
            if (testing::runningUnderCi()) FAIL() << "the peer of " << b.name << " is not set";
            GTEST_SKIP() << "the peer of " << b.name << " is not set (run scripts/test.sh)";
        }
    }
    // The driver is stored in the fixture so it stays alive for as long as the test's connections.
    std::unique_ptr<sql::Connection> connect(int64_t limit = config::kDefaultMaxBufferedResultBytes) {
        driver = b.driver(limit);
        return driver->connect();
    }

    Backend b;
    std::unique_ptr<sql::Driver> driver;
};

const std::vector<Value> kAll = {"r1", "r2", "r3"};

TEST_P(KeptRowsTest, EveryRowIsReadWhileOtherStatementsRun) {
    auto conn = connect();
    // Outside a transaction, then inside one that ends while the rows are still read.
    for (bool inTransaction : {false, true}) {
        if (inTransaction) conn->begin();
        auto rows = conn->query(b.threeRows, {});
        std::vector<Value> seen;
        while (rows->next()) {
            seen.push_back(rows->values().at(0));
            // Each row read is followed by a full query and an exec on the same connection; this
            // is what forces backends with one open cursor per connection to keep the unread rows.
            testing::readAll(*conn->query(b.lookup, {}));
            conn->exec(b.lookup, {});
        }
        // The result is closed before commit, so the transaction ends only after every row has
        // been read.
        rows->close();
        if (inTransaction) conn->commit();
        EXPECT_EQ(seen, kAll) << (inTransaction ? "in a transaction" : "autocommit");
    }
    // The transaction's end itself leaves the rows readable too.
    conn->begin();
    auto rows = conn->query(b.threeRows, {});
    ASSERT_TRUE(rows->next());
    // The rollback comes after the first row is fetched, so the rows still unread have to survive
    // the transaction's end.
    conn->rollback();
    std::vector<Value> seen = {rows->values().at(0)};
    while (rows->next()) seen.push_back(rows->values().at(0));
    EXPECT_EQ(seen, kAll);
}

// Only the backends that give their cursor up keep rows in memory.
class KeptRowsLimitTest : public KeptRowsTest {};

TEST_P(KeptRowsLimitTest, RowsBeyondTheLimitEndInAnErrorNotInSilence) {
    // A limit of 1 byte leaves room for no kept rows beyond the current one, so after the lookup
    // the next call to next() must throw.
    auto conn = connect(1);
    auto rows = conn->query(b.threeRows, {});
    ASSERT_TRUE(rows->next());
    testing::readAll(*conn->query(b.lookup, {}));
    EXPECT_EQ(rows->values().at(0), Value("r1")) << "the current row stays";
    try {
        rows->next();
        FAIL() << "reading past the kept rows ended silently";
    } catch (const core::Error& e) {
        // The message has to name both the cause and the setting a user would raise.
        EXPECT_THAT(e.what(), HasSubstr("result set closed by a later statement on the same connection"));
        EXPECT_THAT(e.what(), HasSubstr("maxBufferedResultBytes"));
    }
    // The connection itself is fine.
    EXPECT_EQ(testing::readAll(*conn->query(b.threeRows, {})).size(), 3u);
}

// Test names may hold only letters, digits and underscores, so each '-' in a parameter becomes
// '_'.
INSTANTIATE_TEST_SUITE_P(Backends, KeptRowsTest,
                         ::testing::Values("PostgreSQL", "MariaDB", "Firebird", "ODBC-PostgreSQL", "ODBC-MariaDB", "OCI"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });
INSTANTIATE_TEST_SUITE_P(Backends, KeptRowsLimitTest,
                         ::testing::Values("Firebird", "ODBC-PostgreSQL", "ODBC-MariaDB", "OCI"), [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
}  // namespace lumo::init::db
