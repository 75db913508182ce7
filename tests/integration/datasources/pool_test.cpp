// Pool limits of a data-source handle against real servers, and the program's start-up
// with data sources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "fixture.hpp"
#include "process.hpp"

namespace lumo {
namespace {

using namespace std::chrono_literals;
namespace sql = init::db::sql;

// Every test gets a fresh repository database from the fixture, and pgSettings() points a data
// source at that same database, so the repository pool can watch the data source's sessions.
class DataSourcePoolTest : public testing::DataSourceFixture {
protected:
    // Returns the server process id behind the connection, so two equal results mean the pool
    // handed out the same physical session.
    static std::string backendOf(sql::PooledConnection& c) {
        return testing::firstRow(*c->query("select pg_backend_pid()", {})).at(0);
    }
};

// With maxCons at 2, the two open transactions hold both connections, so a third begin has to wait
// for one of them.
TEST_F(DataSourcePoolTest, NeverMoreOpenConnectionsThanMaxCons) {
    auto settings = pgSettings();
    settings.maxCons = 2;
    auto db = sql::Open(settings);
    auto a = db->begin();
    auto b = db->begin();
    std::promise<void> began;
    // began is set only after begin returns, so a timeout on its future shows the third request is
    // still blocked.
    auto third = std::async(std::launch::async, [&] {
        auto c = db->begin();
        began.set_value();
        return backendOf(c);
    });
    EXPECT_EQ(began.get_future().wait_for(300ms), std::future_status::timeout);
    // The pid is read while a still holds the connection, because the waiting thread should
    // receive exactly this session.
    const std::string freed = backendOf(a);
    a->rollback();
    a.release();
    EXPECT_EQ(third.get(), freed);  // the waiting request got the connection handed back
    // open stays at 2 because the waiter reused a's connection and no third one was opened;
    // waitCount counts the single blocked begin.
    EXPECT_EQ(db->stats().open, 2);
    EXPECT_EQ(db->stats().waitCount, 1);
}

// With maxLifetime at 300ms, sleeping for 400ms ages the idle connection past its limit, so the
// next acquire should get a new session.
TEST_F(DataSourcePoolTest, ConnectionsAreRetiredAfterTheirLifetime) {
    auto db = sql::Open(pgSettings());
    auto limits = db->limits();
    limits.maxLifetime = 300ms;
    db->setLimits(limits);
    std::string before;
    {
        // The inner scope returns the connection to the pool before the sleep, so it ages while
        // idle.
        auto c = db->acquire();
        before = backendOf(c);
    }
    std::this_thread::sleep_for(400ms);
    auto c = db->acquire();
    EXPECT_NE(backendOf(c), before);
    EXPECT_GE(db->stats().maxLifetimeClosed, 1);
    // The retired backend has really gone.
    for (int i = 0; i < 50; ++i) {
        if (repository_->exec("select count(*) from pg_stat_activity where pid = " + before).text(0, 0) == "0") break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(repository_->exec("select count(*) from pg_stat_activity where pid = " + before).text(0, 0), "0");
}

// The pool still holds the session the server terminated, and begin is expected to come back on a
// different, live one.
TEST_F(DataSourcePoolTest, ATransactionBeginsDespiteAPooledConnectionTheServerEnded) {
    auto db = sql::Open(pgSettings());
    std::string pid;
    {
        auto c = db->acquire();
        pid = backendOf(c);
    }
    repository_->exec("select pg_terminate_backend(" + pid + ")");
    std::this_thread::sleep_for(100ms);
    auto tx = db->begin();
    EXPECT_NE(backendOf(tx), pid);
}

// A second pool opens the killer connection, so it cannot be the same session as the one being
// killed.
TEST_F(DataSourcePoolTest, MysqlConnectionTheServerKilledIsReplacedToo) {
    LUMO_REQUIRE_MYSQL();
    auto db = sql::Open(testing::mysqlPeer()->settings());
    std::string id;
    {
        auto c = db->acquire();
        id = testing::firstRow(*c->query("select connection_id()", {})).at(0);
    }
    {
        auto killer = sql::Open(testing::mysqlPeer()->settings())->acquire();
        killer->exec("kill connection " + id, {});
    }
    std::this_thread::sleep_for(100ms);
    auto tx = db->begin();
    EXPECT_NE(testing::firstRow(*tx->query("select connection_id()", {})).at(0), id);
}

// --- the program -------------------------------------------------------------------

namespace fs = std::filesystem;

// Each test writes config.json into a directory of its own, named after the process id, and
// removes it in TearDown.
class ProgramStartUpTest : public testing::DataSourceFixture {
protected:
    void SetUp() override {
        // The base SetUp runs first because writeConfig needs repo_; TearDown reverses that order.
        DataSourceFixture::SetUp();
        dir_ = fs::temp_directory_path() / testing::uniqueName("lumo-ds-startup");
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        DataSourceFixture::TearDown();
    }
    // Every source gets minCons 1 and maxCons 2, and the port is written as a JSON string from its
    // text form.
    static std::string settingsJson(const init::config::DBSettings& s) {
        return R"({"name":")" + s.name + R"(","dbType":")" + s.dbType + R"(","host":")" + s.host + R"(","port":")" +
               s.port.text + R"(","login":")" + s.login + R"(","password":")" + s.password + R"(","dbName":")" +
               s.dbName + R"(","minCons":1,"maxCons":2})";
    }
    // KVEL always gets the repository's settings, and the datasources text is inserted as given,
    // so the caller builds the array.
    void writeConfig(unsigned short port, const std::string& datasources) {
        std::ofstream(dir_ / "config.json") << R"({"app":{"address":"127.0.0.1","port":")" << port << R"("},"datasources":)" << datasources
                                            << R"(,"KVEL":)" << settingsJson(repo_->settings()) << "}";
    }
    fs::path dir_;
};

TEST_F(ProgramStartUpTest, DataSourcesAreOpenedAndRegisteredInOrder) {
    // Start-up looks up each configured source by name in app.t_data_sources, so the rows must
    // exist before the program runs.
    repository_->exec("insert into app.t_data_sources (id, source_name) values (11, 'crm')");
    const auto port = testing::freePort();
    std::string datasources = "[" + settingsJson(pgSettings("crm"));
    if (auto my = testing::mysqlPeer()) {
        repository_->exec("insert into app.t_data_sources (id, source_name) values (12, 'shop')");
        auto s = my->settings();
        s.name = "shop";
        datasources += "," + settingsJson(s);
    }
    writeConfig(port, datasources + "]");
    testing::ChildProcess lumo(std::string(LUMO_BINARY_DIR) + "/lumo", {}, dir_.string());
    const std::string last = testing::mysqlPeer() ? "Data source shop with id 12 loaded" : "Data source crm with id 11 loaded";
    ASSERT_TRUE(lumo.waitForStderr(last, 30s)) << lumo.stderrText();
    const std::string err = lumo.stderrText();
    // find returns npos for a missing line, so both checks also fail if a line is absent; the LE
    // check allows equality because without MySQL, last is the crm line itself.
    EXPECT_LT(err.find("Reading data sources from kvel"), err.find("Data source crm with id 11 loaded"));
    EXPECT_LE(err.find("Data source crm with id 11 loaded"), err.find(last));
    // A signal before the server is up ends the process at once; this one asks for
    // the graceful shutdown, so it waits until the server answers.
    bool up = false;
    // This polls for up to 1500 × 20ms, about 30s, and stops early if the process has already
    // ended.
    for (int i = 0; i < 1500 && !up && !lumo.wait(0ms); ++i) {
        try {
            testing::httpRequest(port, "GET", "/");
            up = true;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_TRUE(up) << lumo.stderrText();
    lumo.signal(SIGTERM);
    EXPECT_EQ(lumo.wait(30s), 0) << lumo.stderrText();
}

// 'ghost' has no repository row, so the program must exit with status 1 and this message on
// stderr.
TEST_F(ProgramStartUpTest, ADataSourceMissingFromTheRepositoryStopsStartUp) {
    writeConfig(testing::freePort(), "[" + settingsJson(pgSettings("ghost")) + "]");
    auto r = testing::runToEnd(std::string(LUMO_BINARY_DIR) + "/lumo", {}, dir_.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err,
                ::testing::HasSubstr(
                    "Data source ghost not found in config. Please define connection options and try again.\n"));
}

}  // namespace
}  // namespace lumo
