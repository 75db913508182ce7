// Opening a data source from its settings: dialect and port checks before any backend,
// the pool limits it gets, and the start-up ping.
#include <gtest/gtest.h>

#include "fake_connection.hpp"
#include "init/db/sql/open.hpp"

namespace lumo {
namespace {

using init::config::DBSettings;
using init::config::JsonScalar;
namespace sql = init::db::sql;

// Builds settings named "app" for the given dialect, with a numeric port unless one is passed. The
// tests below check minCons 3 as maxIdle and maxCons 7 as maxOpen.
DBSettings settings(std::string dbType, JsonScalar port = JsonScalar::ofNumber(3050)) {
    DBSettings s;
    s.name = "app";
    s.dbType = std::move(dbType);
    s.host = "127.0.0.1";
    s.port = std::move(port);
    s.minCons = 3;
    s.maxCons = 7;
    return s;
}

// Returns the message of the core::Error that Open throws, or "opened" if it returns; other
// exception types propagate to the test.
std::string openError(const DBSettings& s) {
    try {
        sql::Open(s);
    } catch (const core::Error& e) {
        return e.what();
    }
    return "opened";
}

TEST(OpenTest, RefusesBadSettingsWithTheirMessages) {
    EXPECT_EQ(openError(settings("PostgreSQL")), "unknown db type: PostgreSQL");
    EXPECT_EQ(openError(settings("oracle", JsonScalar::ofText("1521x"))),
              "Error connecting to app: port must be integer");
    EXPECT_EQ(openError(settings("postgresql", JsonScalar::ofOther("bool"))),
              "Error connecting to app: port must be integer or string");
    // No test registers an SQL Server backend in this binary.
    EXPECT_EQ(openError(settings("mssql")), "mssql data sources are not supported by this build");
}

TEST(OpenTest, AppliesTheDataSourceLimitsAndPings) {
    auto server = std::make_shared<testing::FakeServer>();
    init::db::Config seen;
    // The factory records the Config it is handed, so the test can see that the settings' name
    // reached the driver.
    sql::registerDriver(init::db::Driver::Firebird, [&](const init::db::Config& c) {
        seen = c;
        return std::make_unique<testing::FakeDriver>(server);
    });
    auto db = sql::Open(settings("firebird"));
    EXPECT_EQ(seen.name, "app");
    auto limits = db->limits();
    EXPECT_EQ(limits.maxOpen, 7);
    EXPECT_EQ(limits.maxIdle, 3);
    // The settings carry no lifetime or idle-time values, so these two limits come from Open
    // itself.
    EXPECT_EQ(limits.maxLifetime, std::chrono::minutes(10));
    EXPECT_EQ(limits.maxIdleTime, std::chrono::minutes(90));
    EXPECT_EQ(server->connects.load(), 1);  // the ping's connection, kept idle
    EXPECT_EQ(db->stats().idle, 1);

    // Registering the same driver kind again replaces the factory. Its connect fails, so the
    // start-up ping throws, and Open passes on the driver's message unchanged.
    sql::registerDriver(init::db::Driver::Firebird, [&](const init::db::Config&) {
        auto d = std::make_unique<testing::FakeDriver>(server);
        d->connectError = "unavailable database";
        return d;
    });
    EXPECT_EQ(openError(settings("firebird")), "unavailable database");
}

}  // namespace
}  // namespace lumo
