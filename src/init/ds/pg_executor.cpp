/*
 * PostgreSQL executor. Booleans rewrite named binds when Named holds and select the code as an
 * expression. Processes take the shared runProcess path, and function bodies are refused.
 */
#include "core/error.hpp"
#include "init/ds/executor_support.hpp"
#include "init/ds/executors.hpp"
#include "utils/prepare_params.hpp"
#include "xsql/value/dialect.hpp"

namespace lumo::init::ds {

bool pgExecutor::ExecuteBool(const utils::TextMap& values) {
    rewriteNamed(opt_, xsql::kPostgresql);
    // Wrapping in SELECT ( ) lets the code be a bare expression such as $1 = 'x', yielding one row
    // of one column.
    return queryBool(tx_, "SELECT (" + opt_.Code + ")", utils::PrepareParams(opt_.Input, values));
}

utils::TextMap pgExecutor::ExecuteProcess(const utils::TextMap& values) {
    return runProcess(tx_, opt_, xsql::kPostgresql, values);
}

std::string pgExecutor::ExecuteString(const utils::TextMap&) {
    throw core::Error("Not supported for postgresql database");
}

}  // namespace lumo::init::ds
