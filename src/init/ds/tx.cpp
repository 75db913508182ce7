#include "init/ds/tx.hpp"

#include "core/error.hpp"
#include "init/ds/procedures.hpp"
#include "xsql/query/wrapper.hpp"

namespace lumo::init::ds {

Tx::Tx(DataSource source, db::sql::PooledConnection conn) : source_(std::move(source)), conn_(std::move(conn)) {}

Tx::~Tx() {
    if (state_ != State::open || !conn_) return;
    try {
        conn_->rollback();
    } catch (const core::Error&) {
        // The connection is in an unknown state; closing it ends the transaction too.
        conn_.discard();
    }
}

void Tx::requireOpen() const {
    if (state_ != State::open) throw core::TxClosedError();
}

db::sql::Connection& Tx::conn() {
    requireOpen();
    return *conn_;
}

std::unique_ptr<xsql::Rows> Tx::Query(const std::string& sql, const xsql::BindValues& args) {
    return conn().query(sql, args);
}

int64_t Tx::Exec(const std::string& sql, const xsql::BindValues& args) { return conn().exec(sql, args); }

std::map<std::string, xsql::Value> Tx::ExecuteBlock(const std::string& sql, const xsql::BindValues& args,
                                                    const std::vector<db::sql::OutParam>& outs) {
    return conn().executeBlock(sql, args, outs);
}

std::vector<db::sql::ColumnDescription> Tx::GetColumnDescriptions(const std::string& query,
                                                                  const xsql::BindValues& args) {
    // Always the postgresql form of the wrapper: it only adds a derived table and a
    // condition, which every dialect reads the same way.
    auto wrapper = xsql::query::NewWrapper(query, "src", args);
    wrapper->Select("*").Where("1=0");
    xsql::query::BuiltQuery built = wrapper->Build();
    return conn().describe(built.text, built.args);
}

std::unique_ptr<ProcessExecutor> Tx::GetExecutor(ExecOptions options) { return ds::GetExecutor(*this, std::move(options)); }

template <class F>
void Tx::finish(F&& end, State success) {
    requireOpen();
    try {
        end(*conn_);
    } catch (...) {
        // Whatever the database did with the work, it is not in a transaction of ours
        // any more, and the connection's state is unknown: it is not reused.
        state_ = State::failed;
        conn_.discard();
        throw;
    }
    state_ = success;
    conn_.release();
}

utils::TextMap Tx::CommitCollecting(const utils::TextMap& values) {
    requireOpen();
    utils::TextMap outputs = executeCleanProc(*this, values);
    finish([](db::sql::Connection& c) { c.commit(); }, State::committed);
    return outputs;
}

void Tx::Commit(utils::TextMap& values) { applyOutputs(values, CommitCollecting(values)); }

void Tx::Rollback() {
    finish([](db::sql::Connection& c) { c.rollback(); }, State::rolledBack);
}

}  // namespace lumo::init::ds
