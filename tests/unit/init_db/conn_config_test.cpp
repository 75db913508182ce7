#include "init/db/conn_config.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "init/db/pg/conninfo.hpp"
#include "init/db/pg/pool.hpp"

namespace lumo::init::db {
namespace {

Config base(const std::string& dbType, JsonScalar port) {
    Config c;
    c.dbType = dbType;
    c.name = "crm";
    c.host = "db.local";
    c.port = std::move(port);
    c.dbName = "crm";
    c.login = "app";
    c.password = "secret";
    c.minCons = 1;
    c.maxCons = 5;
    return c;
}

std::string errorOf(const std::function<std::string()>& f) {
    try {
        f();
    } catch (const core::Error& e) {
        return e.what();
    }
    return "";
}

TEST(ConnConfig, RepositoryTextHasEveryKeyInOrderWithQuotedValues) {
    config::DBSettings s;
    s.name = "ignored";
    s.dbType = "ignored";
    s.host = "127.0.0.1";
    s.port = JsonScalar::ofNumber(5432);
    s.login = "lumo";
    s.password = "it's a \\ pass";
    s.dbName = "kvel";
    s.minCons = 2;
    s.maxCons = 10;
    s.runtimeOptions = {{"search_path", "app, public"}};
    s.connOptions = {{"x", "y"}};
    Config c = Config::forRepository(s);
    EXPECT_EQ(pgConStr(c),
              "host='127.0.0.1' user='lumo' pool_min_conns='2' pool_max_conns='10' pool_max_conn_lifetime='10m' "
              "pool_max_conn_idle_time='15m' application_name='lumo' port='5432' dbname='kvel' "
              "password='it\\'s a \\\\ pass' search_path='app, public'");
    // The same text whether the port is the number or the text.
    s.port = JsonScalar::ofText("5432");
    EXPECT_EQ(pgConStr(Config::forRepository(s)), pgConStr(c));
    // And the text reads back to the values as configured.
    auto pairs = pg::parseConnString(pgConStr(c));
    EXPECT_EQ(pairs[9], (std::pair<std::string, std::string>{"password", "it's a \\ pass"}));
    EXPECT_EQ(pairs[10], (std::pair<std::string, std::string>{"search_path", "app, public"}));
}

TEST(ConnConfig, PortKindsPerDialect) {
    struct Case {
        const char* dialect;
        JsonScalar port;
        std::string expectError;  // "" → accepted
    };
    const std::string both = "Error connecting to crm: port must be integer or string";
    const std::string integer = "Error connecting to crm: port must be integer";
    const Case cases[] = {
        {"postgresql", JsonScalar::ofNumber(5432), ""},
        {"postgresql", JsonScalar::ofText("x"), ""},
        {"postgresql", JsonScalar{}, both},
        {"postgresql", JsonScalar::ofOther("bool"), both},
        {"firebird", JsonScalar::ofText("3050"), ""},
        {"firebird", JsonScalar{}, both},
        {"oracle", JsonScalar::ofNumber(1521.7), ""},
        {"oracle", JsonScalar::ofText("1521"), ""},
        {"oracle", JsonScalar::ofText("1521x"), integer},
        {"oracle", JsonScalar{}, integer},
        {"mssql", JsonScalar::ofNumber(1433), ""},
        {"mssql", JsonScalar::ofText("1433"), ""},
        {"mssql", JsonScalar::ofText("14 33"), integer},
        {"mssql", JsonScalar::ofOther("bool"), integer},
        {"mysql", JsonScalar{}, ""},
        {"mysql", JsonScalar::ofText(""), ""},
        {"mysql", JsonScalar::ofOther("object"), both},
    };
    for (const auto& c : cases) {
        Config cfg = base(c.dialect, c.port);
        EXPECT_EQ(errorOf([&] { return getConnectionString(cfg); }), c.expectError) << c.dialect;
    }
    config::DBSettings repo;
    repo.port = JsonScalar::ofOther("bool");
    EXPECT_EQ(errorOf([&] { return pgConStr(Config::forRepository(repo)); }),
              "Error connecting to KVEL: port must be integer or string");
}

TEST(ConnConfig, PortsBeyondTheTcpRangeStopWithAMessageThatNamesThem) {
    struct Case {
        const char* dialect;
        JsonScalar port;
        std::string shown;
    };
    const Case cases[] = {
        {"postgresql", JsonScalar::ofNumber(1e30), "1e+30"},
        {"postgresql", JsonScalar::ofText("99999999999999999999"), "99999999999999999999"},
        {"firebird", JsonScalar::ofNumber(65536), "65536"},
        {"oracle", JsonScalar::ofText("99999999999999999999"), "99999999999999999999"},
        {"oracle", JsonScalar::ofNumber(-1), "-1"},
        {"mssql", JsonScalar::ofText("70000"), "70000"},
        {"mysql", JsonScalar::ofNumber(1e20), "100000000000000000000"},
    };
    for (const auto& c : cases) {
        Config cfg = base(c.dialect, c.port);
        EXPECT_EQ(errorOf([&] { return getConnectionString(cfg); }),
                  "Error connecting to crm: port " + c.shown + " out of range")
            << c.dialect;
    }
    for (const char* fine : {"65535", "0", "5432"}) {
        EXPECT_EQ(errorOf([&] { return getConnectionString(base("oracle", JsonScalar::ofText(fine))); }), "") << fine;
    }
}

TEST(ConnConfig, DataSourceTextsPerDialect) {
    Config pg = base("postgresql", JsonScalar::ofNumber(5432));
    pg.runtimeOptions = {{"search_path", "crm"}};
    EXPECT_EQ(pgConStrDS(pg),
              "host='db.local' user='app' application_name='lumo' port='5432' dbname='crm' password='secret' "
              "search_path='crm'");

    Config fb = base("firebird", JsonScalar::ofNumber(3050));
    EXPECT_EQ(fbdConStr(fb),
              "host='db.local' user='app' pool_min_conns='1' pool_max_conns='5' pool_max_conn_lifetime='10m' "
              "pool_max_conn_idle_time='15m' application_name='lumo' port='3050' dbname='crm' password='secret'");

    Config ora = base("oracle", JsonScalar::ofNumber(1521.9));
    ora.password = "p@ss:word";
    ora.dbName = "ORCLPDB1";
    ora.connOptions = {{"TRACE FILE", "x.log"}, {"PREFETCH_ROWS", "100"}};
    EXPECT_EQ(oraConStr(ora), "oracle://app:p%40ss%3Aword@db.local:1521/ORCLPDB1?PREFETCH_ROWS=100&TRACE+FILE=x.log");

    Config ms = base("mssql", JsonScalar::ofNumber(1433));
    ms.password = "";
    ms.runtimeOptions = {{"LANGUAGE", "us_english"}};
    ms.connOptions = {{"ignored", "yes"}};
    EXPECT_EQ(mssqlConStr(ms), "sqlserver://app:@db.local:1433?LANGUAGE=us_english&app+name=lumo&database=crm");

    Config my = base("MySQL", JsonScalar::ofNumber(3306));
    my.connOptions = {{"parseTime", "false"}, {"time_zone", "'+00:00'"}};
    EXPECT_EQ(getConnectionString(my),
              "app:secret@tcp(db.local:3306)/crm?allowNativePasswords=false&checkConnLiveness=false&"
              "connectionAttributes=_client_name%3Alumo&maxAllowedPacket=0&parseTime=true&time_zone=%27%2B00%3A00%27");
    auto m = mysqlConfig(my);
    EXPECT_TRUE(m.parseTime);
    EXPECT_FALSE(m.allowNativePasswords);
    EXPECT_EQ(m.params.count("parseTime"), 0u);
    EXPECT_EQ(mysqlConfig(base("mysql", JsonScalar::ofText(""))).address, "db.local");
    EXPECT_EQ(mysqlConfig(base("mysql", JsonScalar{})).address, "db.local");

    EXPECT_EQ(getConnectionString(base("sqlite", JsonScalar{})), "");
}

TEST(ConnConfig, DriverChoiceIsExact) {
    EXPECT_EQ(getDriverName("postgresql"), Driver::Postgres);
    EXPECT_EQ(getDriverName("firebird"), Driver::Firebird);
    EXPECT_EQ(errorOf([] { getDriverName("PostgreSQL"); return std::string(); }), "unknown db type: PostgreSQL");
    EXPECT_EQ(errorOf([] { getDriverName(""); return std::string(); }), "unknown db type: ");
}

TEST(ConnConfig, FormatsNumbersInShortestDecimalForm) {
    EXPECT_EQ(shortestNumberText(5432), "5432");
    EXPECT_EQ(shortestNumberText(5432.5), "5432.5");
    EXPECT_EQ(shortestNumberText(1e21), "1e+21");
    EXPECT_EQ(shortestNumberText(0.00001), "1e-05");
    EXPECT_EQ(shortestNumberText(-3), "-3");
}

TEST(PoolConfig, SeparatesPoolLimitsClientKeysAndRunTimeOptions) {
    auto cfg = pg::parsePoolConfig(
        "host='h' user='u' pool_min_conns='2' pool_max_conns='7' pool_max_conn_lifetime='10m' "
        "pool_max_conn_idle_time='1h30m' application_name='lumo' port='5432' dbname='d' password='p w' "
        "search_path='app, public' work_mem='4MB'");
    EXPECT_EQ(cfg.minConns, 2);
    EXPECT_EQ(cfg.maxConns, 7);
    EXPECT_EQ(cfg.maxConnLifetime, std::chrono::minutes(10));
    EXPECT_EQ(cfg.maxConnIdleTime, std::chrono::minutes(90));
    std::map<std::string, std::string> params(cfg.connParams.begin(), cfg.connParams.end());
    EXPECT_EQ(params.at("password"), "p w");
    EXPECT_EQ(params.at("application_name"), "lumo");
    EXPECT_EQ(params.at("options"), "-c search_path=app,\\ public -c work_mem=4MB");
    EXPECT_EQ(params.count("search_path"), 0u);

    EXPECT_EQ(errorOf([] { pg::parsePoolConfig("host=h pool_max_conns=0"); return std::string(); }),
              "pool_max_conns too small: 0");
    // Counts beyond an int would wrap round into nonsense limits.
    EXPECT_EQ(errorOf([] { pg::parsePoolConfig("pool_max_conns=4294967297"); return std::string(); }),
              "cannot parse pool_max_conns: number out of range \"4294967297\"");
    EXPECT_EQ(errorOf([] { pg::parsePoolConfig("pool_min_conns=99999999999999999999"); return std::string(); }),
              "cannot parse pool_min_conns: number out of range \"99999999999999999999\"");
    EXPECT_NE(errorOf([] { pg::parsePoolConfig("host='h"); return std::string(); }), "");
    EXPECT_NE(errorOf([] { pg::parsePoolConfig("pool_max_conn_lifetime=10x"); return std::string(); }), "");
}

}  // namespace
}  // namespace lumo::init::db
