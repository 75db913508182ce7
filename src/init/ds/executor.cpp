/*
 * Picks the dialect executor from the dialect kind of the transaction's Type(). The options are
 * handed over by value, so each executor owns the copy it may rewrite.
 */
#include "init/ds/executor.hpp"

#include "core/error.hpp"
#include "init/ds/executors.hpp"
#include "xsql/value/dialect.hpp"

namespace lumo::init::ds {

std::unique_ptr<ProcessExecutor> GetExecutor(Tx& tx, ExecOptions options) {
    switch (xsql::dialectKind(tx.Type())) {
        case xsql::DialectKind::postgresql: return std::make_unique<pgExecutor>(tx, std::move(options));
        case xsql::DialectKind::oracle: return std::make_unique<oraExecutor>(tx, std::move(options));
        case xsql::DialectKind::mssql: return std::make_unique<mssqlExecutor>(tx, std::move(options));
        case xsql::DialectKind::mysql: return std::make_unique<mysqlExecutor>(tx, std::move(options));
        case xsql::DialectKind::firebird: return std::make_unique<fdbExecutor>(tx, std::move(options));
        case xsql::DialectKind::unsupported: break;
    }
    // Reached for the unsupported kind and for any value outside the listed cases, so the caller
    // gets either an executor or an exception.
    throw core::Error("unsupported dialect: " + tx.Type());
}

}  // namespace lumo::init::ds
