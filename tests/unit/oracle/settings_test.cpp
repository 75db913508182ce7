/*
 * Tests how settingsFrom turns an Oracle data-source Config into OracleSettings. Host, port and
 * service become an EZConnect string, or a full DESCRIPTION when connection options need one.
 * Runtime options become alter session statements, and unsupported or malformed options are
 * refused with messages naming the data source. parseOracleUrl and makeOracleDriver are checked
 * for the URL form and port refusal.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "init/db/oracle/oracle_driver.hpp"

namespace lumo::init::db::oracle {
namespace {

// The numeric port 1521.7 appears as 1521 in the connect string. The password carries URL
// delimiters that must survive the round trip.
Config oracleConfig() {
    Config c;
    c.dbType = "oracle";
    c.name = "hr";
    c.host = "db.example";
    c.port = config::JsonScalar::ofNumber(1521.7);
    c.dbName = "ORCL PDB";
    c.login = "scott";
    c.password = "t@ger:/%?";
    c.runtimeOptions = {{"NLS_DATE_FORMAT", "'YYYY-MM-DD'"}, {"TIME_ZONE", "'Europe/Prague'"}};
    return c;
}

// The client library defaults to libclntsh.so, and session statements follow option-name order.
TEST(OracleSettings, UrlReadsBackIntoEzConnect) {
    const OracleSettings s = settingsFrom(oracleConfig());
    EXPECT_EQ(s.user, "scott");
    EXPECT_EQ(s.password, "t@ger:/%?");
    EXPECT_EQ(s.connectString, "db.example:1521/ORCL PDB");
    EXPECT_EQ(s.clientLibrary, "libclntsh.so");
    EXPECT_THAT(s.sessionStatements, ::testing::ElementsAre("alter session set NLS_DATE_FORMAT='YYYY-MM-DD'",
                                                            "alter session set TIME_ZONE='Europe/Prague'"));
}

// Because of SSL and the timeout, the EZConnect form is replaced by a DESCRIPTION. SSL=true
// selects TCPS, SSL VERIFY=false sets SSL_SERVER_DN_MATCH=FALSE, and connection_timeout becomes
// CONNECT_TIMEOUT. LANGUAGE becomes a quoted NLS_LANGUAGE statement at the end.
TEST(OracleSettings, ConnectionOptionsReachTheClientOrAreRefused) {
    Config c = oracleConfig();
    c.dbName = "ORCLPDB1";
    c.connOptions = {{"SSL", "true"}, {"SSL VERIFY", "false"}, {"connection_timeout", "10"}, {"PREFETCH_ROWS", "200"},
                     {"LANGUAGE", "BRAZILIAN PORTUGUESE"}};
    OracleSettings s = settingsFrom(c);
    EXPECT_EQ(s.connectString,
              "(DESCRIPTION=(CONNECT_TIMEOUT=10)(ADDRESS=(PROTOCOL=TCPS)(HOST=db.example)(PORT=1521))"
              "(CONNECT_DATA=(SERVICE_NAME=ORCLPDB1))(SECURITY=(SSL_SERVER_DN_MATCH=FALSE)))");
    EXPECT_EQ(s.prefetchRows, 200u);
    EXPECT_EQ(s.sessionStatements.back(), "alter session set NLS_LANGUAGE='BRAZILIAN PORTUGUESE'");

    // Without SSL the protocol is plain TCP. SID replaces SERVICE_NAME, and WALLET becomes
    // MY_WALLET_DIRECTORY.
    c.connOptions = {{"SID", "ORCL"}, {"WALLET", "/etc/wallet"}};
    EXPECT_EQ(settingsFrom(c).connectString,
              "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=db.example)(PORT=1521))(CONNECT_DATA=(SID=ORCL))"
              "(SECURITY=(MY_WALLET_DIRECTORY=/etc/wallet)))");

    // The refusals cover an unknown option, a non-boolean, a non-number, a SID whose parentheses
    // would add its own HOST, and an NLS value holding a quote.
    struct Refused {
        std::map<std::string, std::string> options;
        const char* message;
    } refused[] = {
        {{{"TRACE FILE", "x.log"}}, "Error connecting to hr: connection option TRACE FILE is not supported by Oracle data sources"},
        {{{"SSL", "maybe"}}, "Error connecting to hr: connection option SSL=maybe: expected true or false"},
        {{{"PREFETCH_ROWS", "many"}}, "Error connecting to hr: connection option PREFETCH_ROWS=many: expected a whole number"},
        {{{"SID", "X)(HOST=evil"}}, "Error connecting to hr: connection option SID=X)(HOST=evil: not a SID"},
        {{{"TERRITORY", "x'"}}, "Error connecting to hr: connection option TERRITORY=x': not an NLS name"},
    };
    // c is reused and only connOptions is swapped each time. ADD_FAILURE lets the loop go on to
    // the remaining cases.
    for (const auto& r : refused) {
        c.connOptions = r.options;
        try {
            settingsFrom(c);
            ADD_FAILURE() << r.message;
        } catch (const core::Error& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
}

// A value that is one quoted literal or a bare word like BINARY passes as it is, and ".," gets
// quoted. A value with text after its closing quote is quoted whole with inner quotes doubled.
// Output is ordered by name, and a name with '=' and a space is refused.
TEST(OracleSettings, SessionSettingValuesStayOneValue) {
    EXPECT_THAT(sessionStatements({{"NLS_SORT", "BINARY"},
                                   {"NLS_DATE_FORMAT", "'YYYY-MM-DD'"},
                                   {"NLS_NUMERIC_CHARACTERS", ".,"},
                                   {"TIME_ZONE", "'UTC' nls_language='x'"}}),
                ::testing::ElementsAre("alter session set NLS_DATE_FORMAT='YYYY-MM-DD'",
                                       "alter session set NLS_NUMERIC_CHARACTERS='.,'",
                                       "alter session set NLS_SORT=BINARY",
                                       "alter session set TIME_ZONE='''UTC'' nls_language=''x'''"));
    EXPECT_THROW(sessionStatements({{"A=1 B", "2"}}), core::Error);
}

// With no login the user is empty, and with no service the connect string is just host:port. The
// query part is dropped.
TEST(OracleSettings, WithoutLoginOrService) {
    OracleSettings s = parseOracleUrl("oracle://h:1521");
    EXPECT_EQ(s.user, "");
    EXPECT_EQ(s.connectString, "h:1521");
    s = parseOracleUrl("oracle://u:p@h:1521/svc?x=1");
    EXPECT_EQ(s.connectString, "h:1521/svc");
    EXPECT_EQ(s.password, "p");
}

// Port text is refused when the driver is built. The URL parser refuses another scheme and a bad
// percent escape.
TEST(OracleSettings, Refusals) {
    Config c = oracleConfig();
    c.port = config::JsonScalar::ofText("1521x");
    try {
        makeOracleDriver(c);
        FAIL() << "port accepted";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "Error connecting to hr: port must be integer");
    }
    EXPECT_THROW(parseOracleUrl("sqlserver://h:1"), core::Error);
    EXPECT_THROW(parseOracleUrl("oracle://u:%zz@h:1/s"), core::Error);
}

}  // namespace
}  // namespace lumo::init::db::oracle
