#pragma once
// The service over real HTTP: one repository for the whole test binary (it is also
// the `postgresql` data source 1), the handlers on a loopback port, and sessions made
// directly in the repository.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "http/server.hpp"
#include "init/db/pgds/connection.hpp"
#include "init/db/repository.hpp"
#include "init/db/sql/open.hpp"
#include "init/db/xtx/tx.hpp"
#include "init/ds/data_source.hpp"
#include "peers.hpp"
#include "process.hpp"
#include "service/mux.hpp"
#include "session/session.hpp"

namespace lumo::testing {

// Everything the test binary shares; built by the first test that needs it.
struct ServiceUnderTest {
    std::unique_ptr<TestDatabase> db;
    std::shared_ptr<init::db::pg::Pool> pool;
    std::unique_ptr<http::Server> server;
    std::thread serving;
    unsigned short port = 0;

    // `fixtureSql` is run once on the fresh repository.
    explicit ServiceUnderTest(const std::string& fixtureSql) {
        init::db::sql::registerDriver(init::db::Driver::Postgres, init::db::pgds::makeDriver);
        db = std::make_unique<TestDatabase>();
        db->exec("insert into app.t_data_sources (id, source_name) values (1, 'ds')");
        db->exec(fixtureSql);
        pool = init::db::OpenXDB(db->settings());
        auto ds = db->settings();
        ds.dbType = "postgresql";
        // The handlers take their data sources from the server's registry.
        init::ds::AddSource(*pool, init::db::sql::Open(ds), "ds", ds.dbType);
        http::ServerOptions options;
        options.address = "127.0.0.1";
        options.port = "0";
        options.workerThreads = 4;
        options.bodyLimit = 4096;
        server = std::make_unique<http::Server>(options, service::APIMux(pool));
        server->listen();
        port = server->boundPort();
        serving = std::thread([this] { server->serve(); });
    }
    ~ServiceUnderTest() {
        server->close();
        serving.join();
        server.reset();
        pool->stop();
    }
};

class ServiceTest : public ::testing::Test {
protected:
    // The repository rows of the test binary.
    static std::string fixtureSql();

    void SetUp() override {
        LUMO_REQUIRE_POSTGRES();
        if (!shared_) shared_ = new ServiceUnderTest(fixtureSql());
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }

    // A stored session of `user` with `values`; returns its cookie value.
    static std::string signIn(const std::string& user, const std::map<std::string, std::string>& values = {}) {
        init::db::xtx::Tx tx(shared_->pool);
        auto s = session::CreateSession(user, "CUSTOM", tx);
        for (const auto& [k, v] : values) s.Put(k, v);
        s.Commit(tx);
        tx.Commit();
        return s.CookieValue;
    }
    static std::optional<session::Session> storedSession(const std::string& cookie) {
        init::db::xtx::Tx tx(shared_->pool);
        try {
            return session::GetSession(cookie, tx);
        } catch (const core::NoRowsError&) {
            return std::nullopt;
        }
    }
    // The first column of the first row, "" for none or NULL.
    static std::string query(const std::string& sql) {
        auto r = shared_->pool->exec(sql);
        return r.rows() == 0 || r.isNull(0, 0) ? "" : std::string(r.text(0, 0));
    }

    static HttpReply send(const std::string& method, const std::string& target, const std::string& cookie,
                          const std::string& body = "", std::vector<std::string> headers = {}) {
        if (!cookie.empty()) headers.push_back("Cookie: session=" + cookie);
        return httpRequest(shared_->port, method, target, body, headers);
    }
    static nlohmann::json json(const HttpReply& r) { return nlohmann::json::parse(r.body); }
    // The title of the only error entry of an error answer.
    static std::string errorTitle(const HttpReply& r) {
        auto j = nlohmann::json::parse(r.body, nullptr, false);
        if (j.is_discarded() || !j.contains("errors") || j["errors"].empty()) return "(no error entry: " + r.body + ")";
        return j["errors"][0].value("title", "");
    }

    static inline ServiceUnderTest* shared_ = nullptr;
};

}  // namespace lumo::testing
