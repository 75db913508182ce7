#pragma once
// Data sources on the test peers: the repository (a fresh database from the template)
// also serves as the `postgresql` data source; the MariaDB peer is the `mysql` one.
// Each test files its data sources in a registry of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <unistd.h>

#include "init/db/mysql/driver.hpp"
#include "init/db/pgds/connection.hpp"
#include "init/db/repository.hpp"
#include "init/db/sql/open.hpp"
#include "init/ds/data_source.hpp"
#include "init/ds/transactions.hpp"
#include "peers.hpp"
#include "utils/to_string.hpp"

namespace lumo::testing {

inline void registerTestDrivers() {
    init::db::sql::registerDriver(init::db::Driver::Postgres, init::db::pgds::makeDriver);
    init::db::sql::registerDriver(init::db::Driver::MySql, init::db::mysql::makeDriver);
}

// A table name no other test process uses.
inline std::string uniqueName(const std::string& prefix) {
    static std::atomic<int> counter{0};
    return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// The procedures of a data source's repository row.
struct Procedures {
    std::string init;  // empty: none
    std::string initInput = "{}";
    std::string initOutput = "{}";
    std::string clean;
    std::string cleanInput = "{}";
    std::string cleanOutput = "{}";
    bool named = false;
};

class DataSourceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        LUMO_REQUIRE_POSTGRES();
        registerTestDrivers();
        repo_ = std::make_unique<TestDatabase>();
        repository_ = init::db::OpenXDB(repo_->settings());
    }
    void TearDown() override {
        if (repository_) repository_->stop();
    }

    init::config::DBSettings pgSettings(const std::string& name = "pg_ds") const {
        auto s = repo_->settings();
        s.name = name;
        s.dbType = "postgresql";
        return s;
    }

    // Files the repository row of a data source and registers it with `handle`.
    int64_t addSource(int64_t id, const std::string& name, const init::config::DBSettings& settings,
                      const Procedures& p = {}) {
        auto text = [](const std::string& v) { return v.empty() ? init::db::pg::Param() : init::db::pg::Param(v); };
        repository_->exec(
            "insert into app.t_data_sources (id, source_name, init_proc, init_input, init_output, cleanup_proc, "
            "cleanup_input, cleanup_output, named_binds) values ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
            {std::to_string(id), name, text(p.init), p.initInput, p.initOutput, text(p.clean), p.cleanInput,
             p.cleanOutput, p.named ? "true" : "false"});
        init::ds::AddSource(*repository_, init::db::sql::Open(settings), name, settings.dbType, registry_);
        return id;
    }

    std::unique_ptr<TestDatabase> repo_;
    std::shared_ptr<init::db::pg::Pool> repository_;
    init::ds::Registry registry_;
};

// The first row's values as text.
inline std::vector<std::string> firstRow(xsql::Rows& rows) {
    std::vector<std::string> out;
    if (rows.next()) {
        for (const auto& v : rows.values()) out.push_back(utils::ToString(v));
    }
    rows.close();
    return out;
}

}  // namespace lumo::testing
