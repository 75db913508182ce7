// The lumo program as a black box: command line, start-up failures, routes and the
// graceful shutdown.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "peers.hpp"
#include "process.hpp"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::runToEnd;

// LUMO_BINARY_DIR must be defined when this test is compiled; it locates the program under test.
const std::string kLumo = std::string(LUMO_BINARY_DIR) + "/lumo";

class WorkDir {
public:
    // The process id together with the static counter keeps each directory apart, both within this
    // run and across test processes running at the same time.
    WorkDir() {
        static int n = 0;
        path_ = fs::temp_directory_path() / ("lumo-server-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::create_directories(path_);
    }
    // The whole directory, including the config.json written into it, is removed when the WorkDir
    // is destroyed.
    ~WorkDir() { fs::remove_all(path_); }
    std::string str() const { return path_.string(); }
    // The temporary stream is flushed and closed at the end of this statement, before any lumo
    // process is started. Each call replaces the whole file.
    void write(const std::string& name, const std::string& text) const { std::ofstream(path_ / name) << text; }

private:
    fs::path path_;
};

// portJson is inserted as raw JSON, so the caller supplies its quotes. The other values are
// inserted unescaped, so they must not contain quotes or backslashes.
std::string kvelJson(const init::config::DBSettings& s, const std::string& portJson) {
    return R"({"host":")" + s.host + R"(","port":)" + portJson + R"(,"login":")" + s.login + R"(","password":")" +
           s.password + R"(","dbName":")" + s.dbName + R"(","minCons":1,"maxCons":4})";
}

// app.port is written as a JSON string because a number is rejected (see
// ConfigurationErrorsStopStartUp). The KVEL port is passed as the quoted text of s.port.
std::string configJson(const init::config::DBSettings& s, unsigned short port, const std::string& datasources = "[]") {
    return R"({"app":{"address":"127.0.0.1","port":")" + std::to_string(port) + R"("},"datasources":)" + datasources +
           R"(,"KVEL":)" + kvelJson(s, "\"" + s.port.text + "\"") + "}";
}

// Every log line starts with the local date and time.
void expectLogLines(const std::string& err) {
    // Matches a line such as "2024/01/31 12:00:00 message".
    std::regex line(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*$)");
    std::istringstream in(err);
    std::string l;
    while (std::getline(in, l)) EXPECT_TRUE(std::regex_match(l, line)) << l;
}

TEST(Program, VersionNeedsNoConfiguration) {
    WorkDir dir;
    // The empty working directory shows that -version reads no config.json.
    auto r = runToEnd(kLumo, {"-version"}, dir.str());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(Version: \S+\nBuildTime: \d{2}\.\d{2}\.\d{4}_\d{2}:\d{2}:\d{2}\n)")))
        << r.out;
}

TEST(Program, CommandLineErrorsAndHelp) {
    WorkDir dir;
    // An unknown flag exits with status 2 and prints the usage on stderr, which includes the
    // -version help text.
    auto bad = runToEnd(kLumo, {"-port=1"}, dir.str());
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("flag provided but not defined: -port"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("Show app version and exit"), std::string::npos);
    auto help = runToEnd(kLumo, {"-h"}, dir.str());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("  -version\n    \tShow app version and exit"), std::string::npos) << help.err;
}

TEST(Program, ConfigurationErrorsStopStartUp) {
    WorkDir dir;
    auto missing = runToEnd(kLumo, {}, dir.str());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("error read configuration from 'config.json': open config.json: no such file or directory"),
              std::string::npos)
        << missing.err;
    expectLogLines(missing.err);

    // A number for app.port is rejected when the configuration is read.
    dir.write("config.json", R"({"app":{"port":8080}})");
    auto numberPort = runToEnd(kLumo, {}, dir.str());
    EXPECT_EQ(numberPort.status, 1);
    EXPECT_NE(numberPort.err.find("error read configuration from 'config.json': json: cannot unmarshal number"),
              std::string::npos)
        << numberPort.err;

    // A boolean KVEL port is rejected only when connecting to KVEL, after the configuration itself
    // has been accepted.
    dir.write("config.json", R"({"app":{"port":"8080"},"KVEL":{"host":"127.0.0.1","port":true,"maxCons":1}})");
    auto portKind = runToEnd(kLumo, {}, dir.str());
    EXPECT_EQ(portKind.status, 1);
    EXPECT_NE(portKind.err.find("Error connecting to KVEL: port must be integer or string"), std::string::npos)
        << portKind.err;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMO_REQUIRE_POSTGRES();
        db_ = std::make_unique<testing::TestDatabase>();
    }
    // Starts lumo and waits until it serves.
    std::unique_ptr<ChildProcess> start(unsigned short port) {
        dir_.write("config.json", configJson(db_->settings(), port));
        auto p = std::make_unique<ChildProcess>(kLumo, std::vector<std::string>{}, dir_.str());
        // Tries up to 250 times. After each failed request it waits 20 ms for the child to exit
        // and stops trying if it has. The process is returned even after a failure, so the caller
        // still owns it.
        for (int i = 0; i < 250; ++i) {
            try {
                testing::httpRequest(port, "GET", "/");
                return p;
            } catch (const std::exception&) {
                if (p->wait(20ms)) break;
            }
        }
        ADD_FAILURE() << "server did not start: " << p->stderrText();
        return p;
    }
    WorkDir dir_;
    std::unique_ptr<testing::TestDatabase> db_;
};

TEST_F(ServerTest, DataSourceOfUnknownDialectStopsStartUp) {
    auto port = testing::freePort();
    dir_.write("config.json",
               configJson(db_->settings(), port, R"([{"name":"crm","dbType":"PostgreSQL","host":"h","port":1}])"));
    auto r = runToEnd(kLumo, {}, dir_.str());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KVEL database connection tested successfully\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Reading data sources from kvel\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("unknown db type: PostgreSQL\n"), std::string::npos) << r.err;
}

TEST_F(ServerTest, PortInUseIsAServerError) {
    // Binding to port 0 lets the kernel pick a free loopback port. getsockname reads the port
    // back, and listen keeps it taken while lumo tries to bind it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    auto port = ntohs(addr.sin_port);

    dir_.write("config.json", configJson(db_->settings(), port));
    auto r = runToEnd(kLumo, {}, dir_.str());
    // The socket is closed only after lumo has exited, so the port stays taken for its whole run.
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("server error: listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use"),
              std::string::npos)
        << r.err;
}

TEST_F(ServerTest, RoutesAnswerWithTheirStatuses) {
    auto port = testing::freePort();
    auto p = start(port);

    // A missing page gives a JSON error envelope, yet the Content-Type header stays text/plain.
    auto show = testing::httpRequest(port, "GET", "/lumo/showPage?page=1");
    EXPECT_EQ(show.status, 404);
    EXPECT_EQ(show.body, "{\"code\":404,\"errors\":[{\"title\":\"Page not found\",\"detail\":\"no rows in result set\"}]}\n");
    EXPECT_EQ(show.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(show.header("X-Content-Type-Options"), "nosniff");

    // processPage refuses GET with 405 and an empty body.
    auto wrongMethod = testing::httpRequest(port, "GET", "/lumo/processPage");
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(wrongMethod.body, "");

    // A trailing slash is redirected to the same path without it.
    auto slash = testing::httpRequest(port, "GET", "/lumo/showPage/");
    EXPECT_EQ(slash.status, 301);
    EXPECT_EQ(slash.header("Location"), "/lumo/showPage");

    auto none = testing::httpRequest(port, "GET", "/lumo/nothing");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, "404 page not found\n");

    auto script = testing::httpRequest(port, "GET", "/lumo/content-scripts/12.js");
    EXPECT_EQ(script.status, 500);  // no page 12
    // download answers DELETE as well, which shows it has no method restriction; here the answer
    // is 401.
    auto anyMethod = testing::httpRequest(port, "DELETE", "/lumo/download");
    EXPECT_EQ(anyMethod.status, 401);
    EXPECT_EQ(anyMethod.body, "{\"code\":401,\"errors\":[{\"title\":\"Page not found\"}]}\n");

    // SIGINT leads to a clean exit with status 0 and a completion line naming the signal.
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(25s), 0);
    EXPECT_NE(p->stderrText().find("shutdown complete signal interrupt"), std::string::npos) << p->stderrText();
}

TEST_F(ServerTest, RunningRequestFinishesAfterSigterm) {
    // Reading the settings takes two seconds, so the request is still in the
    // repository when the signal arrives.
    db_->exec(
        "alter table app.t_settings rename to t_settings_data;"
        "create view app.t_settings as select d.key, d.value from app.t_settings_data d, pg_sleep(2);");
    auto port = testing::freePort();
    auto p = start(port);

    // The request runs on its own thread so this thread can wait for its statement and then send
    // the signal.
    auto reply = std::async(std::launch::async, [&] { return testing::httpRequest(port, "GET", "/lumo/showPage"); });
    // Signalled once the request's statement runs on the server.
    ASSERT_TRUE(db_->waitUntil("select count(*) = 1 from pg_stat_activity where state = 'active' and "
                               "query like '%t_settings%' and pid <> pg_backend_pid()",
                               20s));
    p->signal(SIGTERM);
    ASSERT_TRUE(p->waitForStderr("shutdown started signal terminated", 10s)) << p->stderrText();
    // The second SIGTERM, sent during shutdown, neither cuts the running request short nor changes
    // the exit status from 0.
    p->signal(SIGTERM);  // a second signal changes nothing

    auto r = reply.get();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"code\":400,\"redirect\":{\"link\":\"/content/201\",\"type\":\"page\",\"width\":null}}\n");
    EXPECT_EQ(p->wait(25s), 0);
    std::string err = p->stderrText();
    auto started = err.find("shutdown started signal terminated\n");
    auto complete = err.find("shutdown complete signal terminated\n");
    EXPECT_NE(started, std::string::npos) << err;
    EXPECT_NE(complete, std::string::npos) << err;
    // The "started" line must come before the "complete" line in stderr.
    EXPECT_LT(started, complete);
    expectLogLines(err);
    // The listener is gone.
    EXPECT_THROW(testing::httpRequest(port, "GET", "/lumo/showPage"), std::exception);
}

TEST_F(ServerTest, StartUpAgainstARepositoryThatNeverAnswers) {
    testing::SilentServer silent;
    auto s = db_->settings();
    s.port = init::config::JsonScalar::ofText(std::to_string(silent.port()));
    auto port = testing::freePort();
    // A signal ends the hanging start-up at once, as it ends any program.
    dir_.write("config.json", configJson(s, port));
    ChildProcess hanging(kLumo, {}, dir_.str());
    ASSERT_TRUE(silent.waitForConnections(1, 10s)) << hanging.stderrText();
    hanging.signal(SIGTERM);
    // Killed during its start-up connect, the program gets no graceful shutdown and exits with
    // status 128 + SIGTERM.
    EXPECT_EQ(hanging.wait(10s), 128 + SIGTERM) << hanging.stderrText();

    // Without a signal the connect gives up after its time-out.
    std::string config = configJson(s, port);
    // The 7 characters replaced are exactly "app":{. The new text reopens the object with
    // connectTimeoutSeconds as its first key.
    config.replace(config.find(R"("app":{)"), 7, R"("app":{"connectTimeoutSeconds":1,)");
    dir_.write("config.json", config);
    // The 20 s cap on runToEnd is well above the 1 s connect timeout.
    auto r = runToEnd(kLumo, {}, dir_.str(), 20s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("failed to connect: timeout expired"), std::string::npos) << r.err;
}

TEST_F(ServerTest, RepositoryErrorReachesTheEnvelope) {
    // Dropping t_sessions with cascade also removes whatever depends on it, so the session lookup
    // below fails.
    db_->exec("drop table app.t_settings; drop table app.t_sessions cascade");
    auto port = testing::freePort();
    auto p = start(port);
    // A page view names the step that failed.
    auto r = testing::httpRequest(port, "GET", "/lumo/showPage");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body,
              "{\"code\":500,\"errors\":[{\"title\":\"Error rendering page\",\"detail\":\"ERROR: relation "
              "\\\"app.t_settings\\\" does not exist (SQLSTATE 42P01)\"}]}\n");
    // Elsewhere the server's own fields fill the entry.
    r = testing::httpRequest(port, "GET", "/lumo/content-scripts/12.js", "", {"Cookie: session=abc"});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body,
              "{\"code\":500,\"errors\":[{\"title\":\"relation \\\"app.t_sessions\\\" does not exist\",\"code\":\"42P01\"}]}\n");
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(25s), 0);
}

}  // namespace
}  // namespace lumo
