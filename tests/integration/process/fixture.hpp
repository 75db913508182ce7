#pragma once
// A fresh repository per test that also serves as the `postgresql` data source 1, a
// page to hang processes and branches on, a session, and requests as the request frame
// builds them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/cancel.hpp"
#include "init/db/pg/transaction.hpp"
#include "init/db/pgds/connection.hpp"
#include "init/db/repository.hpp"
#include "init/db/sql/open.hpp"
#include "init/ds/data_source.hpp"
#include "page/protection.hpp"
#include "peers.hpp"
#include "request/request_context.hpp"

namespace lumo::testing {

// The page the tests work on (number 10).
inline constexpr const char* kPageId = "00000000-0000-0000-0000-0000000000a1";

class PageEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMO_REQUIRE_POSTGRES();
        init::db::sql::registerDriver(init::db::Driver::Postgres, init::db::pgds::makeDriver);
        db_ = std::make_unique<TestDatabase>();
        db_->exec(std::string("insert into app.t_data_sources (id, source_name) values (1, 'ds');"
                              "insert into page.t_pages (id, page_name, page_num) values ('") +
                  kPageId + "', 'Orders', 10)");
        pool_ = init::db::OpenXDB(db_->settings());
        auto ds = db_->settings();
        ds.dbType = "postgresql";
        init::ds::AddSource(*pool_, init::db::sql::Open(ds), "ds", ds.dbType, registry_);
        init::db::xtx::Tx tx(pool_);
        session_ = session::CreateSession("alice", "CUSTOM", tx);
        session_.Commit(tx);
        tx.Commit();
    }
    void TearDown() override {
        if (pool_) pool_->stop();
    }

    // A request on page 10 with the session values given.
    std::unique_ptr<request::RequestContext> request(const utils::TextMap& values = {},
                                                     std::shared_ptr<core::CancelToken> cancel = nullptr) {
        auto ctx = std::make_unique<request::RequestContext>(
            std::make_shared<diag::Diagnostic>(std::chrono::system_clock::now(), pool_), std::move(cancel));
        ctx->openRepository(pool_);
        ctx->withDataSources(registry_);
        ctx->withAuthorizationCache();
        ctx->setSession(session_);
        ctx->setPageProtection(page::RepositoryPages(*ctx));
        ctx->session().Put("PAGE_ID", kPageId);
        for (const auto& [k, v] : values) ctx->session().Put(k, v);
        return ctx;
    }
    // The first column of the first row, "" for none or NULL.
    std::string query(const std::string& sql) {
        auto r = pool_->exec(sql);
        return r.rows() == 0 || r.isNull(0, 0) ? "" : std::string(r.text(0, 0));
    }

    std::unique_ptr<TestDatabase> db_;
    std::shared_ptr<init::db::pg::Pool> pool_;
    init::ds::Registry registry_;
    session::Session session_;
};

}  // namespace lumo::testing
