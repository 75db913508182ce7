#pragma once
// The data sources the server knows: one record per data source, filled at start-up
// from config.json (connection, dialect) and the repository (id, procedures).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task_pool.hpp"
#include "init/db/pg/pool.hpp"
#include "init/db/sql/database.hpp"
#include "xsql/value/dialect.hpp"

namespace lumo::init::ds {

struct DataSource {
    int64_t id = 0;
    std::string name;  // as stored in the repository
    std::optional<std::string> initProc;
    std::vector<std::string> initInput;
    std::vector<std::string> initOutput;
    std::optional<std::string> cleanProc;
    std::vector<std::string> cleanInput;
    std::vector<std::string> cleanOutput;
    xsql::Dialect dbType;  // from config.json
    std::optional<bool> namedBinds;
    std::shared_ptr<db::sql::Database> pool;
};

// Data sources by id. Written only during start-up, read afterwards without a lock.
class Registry {
public:
    // Files `source` under its id; a later one with the same id replaces it.
    void add(DataSource source);
    const DataSource* find(int64_t id) const;
    size_t size() const { return byId_.size(); }

    // The workers that commit and roll back the transactions of many requests in
    // parallel: one bounded set for the process instead of a thread per transaction.
    core::TaskPool& workers() const { return workers_; }

private:
    std::map<int64_t, DataSource> byId_;
    mutable core::TaskPool workers_{kCommitWorkers};
    static constexpr size_t kCommitWorkers = 8;
};

// The process-wide registry.
Registry& registry();

// Reads the repository row of the data source configured as `name`, files it with
// its handle and dialect, and logs "Data source <name> with id <id> loaded".
// Throws "Data source <name> not found in config. Please define connection options and
// try again." when the repository has no such row; other errors as they are.
void AddSource(db::pg::Pool& repository, std::shared_ptr<db::sql::Database> handle, const std::string& name,
               const xsql::Dialect& dialect, Registry& target = registry());

}  // namespace lumo::init::ds
