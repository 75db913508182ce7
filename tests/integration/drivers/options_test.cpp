// Connection settings of config.json reach the client library or the server session
// on the backends that take them from options, and an option a backend cannot use
// stops the data source with its name instead of being left out.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/error.hpp"
#include "data_source_peers.hpp"
#include "driver_queries.hpp"
#include "init/db/firebird/firebird_driver.hpp"
#include "init/db/mysql/driver.hpp"
#include "init/db/oracle/oracle_driver.hpp"
#include "peers.hpp"
#include "value_print.hpp"

namespace lumo::init::db {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using xsql::Value;

// Returns the core::Error message, or an empty string when f returns normally, so EXPECT_NE(error,
// "") checks that some core::Error was thrown; any other exception propagates.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const core::Error& e) {
        return e.what();
    }
    return "";
}

TEST(MysqlOptions, ClientSettingsAndServerVariablesTakeEffect) {
    LUMO_REQUIRE_MYSQL();
    Config c = Config::fromSettings(testing::mysqlPeer()->settings());
    // maxAllowedPacket, collation, allowCleartextPasswords and loc are client settings, while
    // time_zone and sql_mode are server variables; the select reads back the collation and the two
    // variables.
    c.connOptions = {{"maxAllowedPacket", "1048576"}, {"collation", "utf8mb4_bin"}, {"allowCleartextPasswords", "true"},
                     {"loc", "UTC"},  {"time_zone", "+03:00"}, {"sql_mode", "'ANSI_QUOTES'"}};
    auto conn = mysql::makeDriver(c)->connect();
    auto rows = conn->query("select @@collation_connection, @@time_zone, @@sql_mode", {});
    EXPECT_EQ(testing::readAll(*rows), (std::vector<std::vector<Value>>{{"utf8mb4_bin", "+03:00", "ANSI_QUOTES"}}));
    // The client's packet limit is the smaller one, and refuses here.
    EXPECT_THAT(errorOf([&] { conn->exec("select ?", {{"", Value(std::string(2u << 20, 'x'))}}); }),
                HasSubstr("max_allowed_packet is 1048576"));
}

TEST(MysqlOptions, TlsIsAskedOfTheClient) {
    LUMO_REQUIRE_MYSQL();
    Config c = Config::fromSettings(testing::mysqlPeer()->settings());
    // The test server offers no TLS: a connection that insists on it is refused
    // instead of going on in plain text.
    c.connOptions = {{"tls", "skip-verify"}};
    // skip-verify still demands TLS, so it fails with the data source's own message instead of
    // connecting in plain text.
    EXPECT_EQ(errorOf([&] { mysql::makeDriver(c)->connect(); }),
              "mysql: the server offers no TLS, which the data source's tls option requires");
    c.connOptions = {{"tls", "true"}};
    const std::string error = errorOf([&] { mysql::makeDriver(c)->connect(); });
    EXPECT_NE(error, "");
    // tls=true also fails, and the error must not come from tls being sent to the server as a
    // system variable.
    EXPECT_THAT(error, Not(HasSubstr("system variable")));
    c.connOptions = {{"tls", "preferred"}};
    // preferred accepts a server without TLS and connects in plain text.
    EXPECT_EQ(testing::single(*mysql::makeDriver(c)->connect(), "select 1"), Value(int64_t{1}));
}

TEST(MysqlOptions, OptionsThatAreNeitherAreRefusedBeforeConnecting) {
    LUMO_REQUIRE_MYSQL();
    Config c = Config::fromSettings(testing::mysqlPeer()->settings());
    c.connOptions = {{"interpolateParams", "true"}};
    // The refusal comes from makeDriver alone, before any connect call, and names the data source
    // taken from the peer settings.
    EXPECT_EQ(errorOf([&] { mysql::makeDriver(c); }),
              "Error connecting to mysql_ds: connection option interpolateParams is neither a client setting nor a "
              "server variable");
}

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

TEST(FirebirdOptions, RuntimeOptionsConfigureTheAttachment) {
    LUMO_REQUIRE_FIREBIRD();
    Config c = firebirdConfig();
    // The context query then shows that encryption is off and compression is on for this
    // attachment.
    c.runtimeOptions = {{"wire_crypt", "Disabled"}, {"wire_compression", "true"}, {"connect_timeout", "15"}};
    auto conn = firebird::makeFirebirdDriver(c)->connect();
    auto rows = conn->query(
        "select rdb$get_context('SYSTEM', 'WIRE_ENCRYPTED'), rdb$get_context('SYSTEM', 'WIRE_COMPRESSED') "
        "from rdb$database",
        {});
    EXPECT_EQ(testing::readAll(*rows), (std::vector<std::vector<Value>>{{"FALSE", "TRUE"}}));

    c.runtimeOptions = {{"search_path", "crm"}};
    // An option Firebird attachments do not take is refused at makeDriver, and the message lists
    // the ones they do take.
    EXPECT_EQ(errorOf([&] { firebird::makeFirebirdDriver(c); }),
              "Error connecting to fb: run-time option search_path is not a setting of Firebird attachments (role, "
              "wire_crypt, wire_compression, connect_timeout)");
    c.runtimeOptions = {{"wire_crypt", "Sometimes"}};
    // An unknown value is reported as option=value.
    EXPECT_THAT(errorOf([&] { firebird::makeFirebirdDriver(c); }), HasSubstr("wire_crypt=Sometimes"));
}

TEST(OracleOptions, ConnectionOptionsReachOci) {
    void* lib = dlopen(LUMO_OCI_STUB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto reset = reinterpret_cast<void (*)()>(dlsym(lib, "ocistub_reset"));
    auto log = reinterpret_cast<const char* (*)()>(dlsym(lib, "ocistub_log"));
    ASSERT_TRUE(reset != nullptr && log != nullptr);
    // Clearing the stub empties its log, so the lines read below come only from this test.
    reset();

    Config c;
    c.dbType = "oracle";
    c.name = "hr";
    c.host = "db.example";
    c.port = config::JsonScalar::ofNumber(2484);
    c.dbName = "ORCLPDB1";
    c.login = "scott";
    c.password = "tiger";
    // SSL=true turns the protocol into TCPS, TERRITORY becomes an alter session statement, and
    // PREFETCH_ROWS is applied after each statement is prepared.
    c.connOptions = {{"SSL", "true"}, {"PREFETCH_ROWS", "500"}, {"TERRITORY", "GERMANY"}};
    oracle::OracleSettings s = oracle::settingsFrom(c);
    s.clientLibrary = LUMO_OCI_STUB_LIBRARY;
    auto conn = oracle::makeOracleDriver(s)->connect();
    conn->exec("update t set x = 1", {});
    // The connection is dropped before the log is read, so every OCI call it makes has been
    // logged.
    conn.reset();

    std::vector<std::string> lines;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 is a prefix test; only attach, prepare and prefetch lines are
        // kept.
        if (line.rfind("OCIServerAttach", 0) == 0 || line.rfind("prefetch", 0) == 0 ||
            line.rfind("OCIStmtPrepare2", 0) == 0)
            lines.push_back(line);
    }
    // The expected order is the attach, then the session statement and its prefetch, then the
    // update and its prefetch.
    EXPECT_THAT(lines, ::testing::ElementsAre(
                           "OCIServerAttach (DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST=db.example)(PORT=2484))"
                           "(CONNECT_DATA=(SERVICE_NAME=ORCLPDB1)))",
                           "OCIStmtPrepare2 alter session set NLS_TERRITORY='GERMANY'", "prefetch rows 500",
                           "OCIStmtPrepare2 update t set x = 1", "prefetch rows 500"));
}

}  // namespace
}  // namespace lumo::init::db
