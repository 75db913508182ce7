#pragma once
// A request's transaction on one data source.
//
// It ends in exactly one way: committed (after the data source's cleanup procedure),
// rolled back, or rolled back when it is dropped still open. Its connection goes back
// to the pool as soon as it ends; a statement after that fails with "tx is closed".

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "init/db/sql/database.hpp"
#include "init/ds/data_source.hpp"
#include "init/ds/executor.hpp"
#include "utils/text_map.hpp"
#include "xsql/value/bind_value.hpp"
#include "xsql/value/rows.hpp"

namespace lumo::init::ds {

class Tx {
public:
    enum class State {
        open,
        committed,   // by this request
        rolledBack,  // by this request
        failed,      // a commit or rollback failed: the database dropped the work
    };

    // Takes over a connection on which a transaction has been begun.
    Tx(DataSource source, db::sql::PooledConnection conn);
    // Rolls back when still open.
    ~Tx();
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;

    // The dialect of the data source.
    const xsql::Dialect& Type() const { return source_.dbType; }
    const DataSource& dataSource() const { return source_; }
    State state() const { return state_; }

    // Statements in the transaction; throws core::TxClosedError once it has ended.
    std::unique_ptr<xsql::Rows> Query(const std::string& sql, const xsql::BindValues& args);
    int64_t Exec(const std::string& sql, const xsql::BindValues& args);
    std::map<std::string, xsql::Value> ExecuteBlock(const std::string& sql, const xsql::BindValues& args,
                                                    const std::vector<db::sql::OutParam>& outs);

    // The result columns of `query` without its rows: the query runs as a derived
    // table under a condition that is never true (trailing semicolons are dropped).
    std::vector<db::sql::ColumnDescription> GetColumnDescriptions(const std::string& query,
                                                                  const xsql::BindValues& args);

    std::unique_ptr<ProcessExecutor> GetExecutor(ExecOptions options);

    // Runs the cleanup procedure with `values` and commits; the procedure's outputs are
    // then written into `values`. When the procedure fails, nothing is committed and
    // the transaction stays open.
    void Commit(utils::TextMap& values);
    // The same, reading `values` only: the outputs are returned for the caller to apply.
    utils::TextMap CommitCollecting(const utils::TextMap& values);
    void Rollback();

private:
    void requireOpen() const;
    db::sql::Connection& conn();
    // Ends the transaction with `end` (commit or rollback) and lets the connection go.
    template <class F>
    void finish(F&& end, State success);

    DataSource source_;
    db::sql::PooledConnection conn_;
    State state_ = State::open;
};

}  // namespace lumo::init::ds
