/*
 * MySQL executor. Booleans run the code as it stands through queryBool, after rewriting named
 * binds when Named holds. Processes take the shared runProcess path, and function bodies are
 * refused.
 */
#include "core/error.hpp"
#include "init/ds/executor_support.hpp"
#include "init/ds/executors.hpp"
#include "utils/prepare_params.hpp"
#include "xsql/value/dialect.hpp"

namespace lumo::init::ds {

bool mysqlExecutor::ExecuteBool(const utils::TextMap& values) {
    rewriteNamed(opt_, xsql::kMysql);
    // The binds follow Input in order, one per placeholder after rewriteNamed.
    return queryBool(tx_, opt_.Code, utils::PrepareParams(opt_.Input, values));
}

utils::TextMap mysqlExecutor::ExecuteProcess(const utils::TextMap& values) {
    return runProcess(tx_, opt_, xsql::kMysql, values);
}

// The message is what applications already show; its spelling stays.
std::string mysqlExecutor::ExecuteString(const utils::TextMap&) {
    throw core::Error("Not sumported for mysql database");
}

}  // namespace lumo::init::ds
