#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "init/db/oracle/oracle_driver.hpp"

namespace lumo::init::db::oracle {
namespace {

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
    c.connOptions = {{"poolMaxSessions", "5"}};
    return c;
}

TEST(OracleSettings, UrlReadsBackIntoEzConnect) {
    const OracleSettings s = settingsFrom(oracleConfig());
    EXPECT_EQ(s.user, "scott");
    EXPECT_EQ(s.password, "t@ger:/%?");
    EXPECT_EQ(s.connectString, "db.example:1521/ORCL PDB");
    EXPECT_EQ(s.clientLibrary, "libclntsh.so");
    EXPECT_THAT(s.sessionStatements, ::testing::ElementsAre("alter session set NLS_DATE_FORMAT='YYYY-MM-DD'",
                                                            "alter session set TIME_ZONE='Europe/Prague'"));
}

TEST(OracleSettings, WithoutLoginOrService) {
    OracleSettings s = parseOracleUrl("oracle://h:1521");
    EXPECT_EQ(s.user, "");
    EXPECT_EQ(s.connectString, "h:1521");
    s = parseOracleUrl("oracle://u:p@h:1521/svc?x=1");
    EXPECT_EQ(s.connectString, "h:1521/svc");
    EXPECT_EQ(s.password, "p");
}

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
