#pragma once
// A fresh repository with one page (number 7), which also serves as the `postgresql`
// data source 1, and one request on it: the setting of every page-component test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/error.hpp"
#include "diag/diagnostic.hpp"
#include "init/db/pgds/connection.hpp"
#include "init/db/repository.hpp"
#include "init/db/sql/open.hpp"
#include "init/ds/data_source.hpp"
#include "page/protection.hpp"
#include "peers.hpp"
#include "request/request_context.hpp"

namespace lumo::testing {

inline constexpr const char* kPageId = "00000000-0000-0000-0000-000000000007";
inline constexpr const char* kRegionId = "00000000-0000-0000-0000-0000000000a1";

// Compares two JSON texts as documents whose key order counts.
inline ::testing::AssertionResult sameJson(const std::string& actual, const std::string& expected) {
    const auto a = nlohmann::ordered_json::parse(actual, nullptr, false);
    const auto e = nlohmann::ordered_json::parse(expected);
    if (a == e) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  actual:   " << actual << "\n  expected: " << e.dump();
}

class PageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        LUMO_REQUIRE_POSTGRES();
        init::db::sql::registerDriver(init::db::Driver::Postgres, init::db::pgds::makeDriver);
        db_ = std::make_unique<TestDatabase>();
        pool_ = init::db::OpenXDB(db_->settings());
        db_->exec(std::string("insert into page.t_pages (id, page_name, page_num, page_protection) values ('") +
                  kPageId + "', 'Orders', 7, false), (gen_random_uuid(), 'Secret', 9, true);" +
                  "insert into app.t_data_sources (id, source_name) values (1, 'ds')");
        auto ds = db_->settings();
        ds.dbType = "postgresql";
        init::ds::AddSource(*pool_, init::db::sql::Open(ds), "ds", ds.dbType, registry_);
        ctx_ = std::make_unique<request::RequestContext>(
            std::make_shared<diag::Diagnostic>(std::chrono::system_clock::now(), pool_));
        ctx_->openRepository(pool_);
        ctx_->withDataSources(registry_);
        ctx_->withAuthorizationCache();
        session::Session s;
        s.Salt = "0123456789abcdef0123456789abcdef";
        s.Put("PAGE", "7");
        s.Put("APP_USER", "alice");
        ctx_->setSession(s);
        ctx_->setPageProtection(page::RepositoryPages(*ctx_));
    }
    void TearDown() override {
        ctx_.reset();
        if (pool_) pool_->stop();
    }

    // Rows for the request to read: written and committed outside it.
    void given(const std::string& sql) { db_->exec(sql); }
    // Authorization scheme `id` that allows nobody (1) or everybody (2).
    void givenSchemes() {
        given("insert into app.t_authorization_schemes (id, source, schema_type, id_source) values "
              "(1, '1 = 2', 'SQL_EXPRESSION', 1), (2, '1 = 1', 'SQL_EXPRESSION', 1)");
    }
    request::RequestContext& ctx() { return *ctx_; }
    session::Session& session() { return ctx_->session(); }
    // The messages of the request's trace, one per line.
    std::string trace() {
        EXPECT_TRUE(ctx_->diag().flush());  // lines are written in the background
        auto r = pool_->exec("select coalesce(string_agg(message, E'\\n' order by id), '') from debug.t_log");
        return std::string(r.text(0, 0));
    }
    template <class F>
    std::string errorOf(F&& f) {
        try {
            f();
        } catch (const core::Error& e) {
            return e.what();
        }
        return "no error";
    }

    std::unique_ptr<TestDatabase> db_;
    std::shared_ptr<init::db::pg::Pool> pool_;
    init::ds::Registry registry_;
    std::unique_ptr<request::RequestContext> ctx_;
};

}  // namespace lumo::testing
