/*
 * Firebird executor. Booleans run the code as it stands through queryBool, after rewriting named
 * binds when Named holds. Processes take the shared runProcess path, and function bodies are
 * refused.
 */
#include "core/error.hpp"
#include "init/ds/executor_support.hpp"
#include "init/ds/executors.hpp"
#include "utils/prepare_params.hpp"
#include "xsql/value/dialect.hpp"

namespace lumo::init::ds {

bool fdbExecutor::ExecuteBool(const utils::TextMap& values) {
    rewriteNamed(opt_, xsql::kFirebird);
    // The binds follow Input, which rewriteNamed has just replaced when Named holds.
    return queryBool(tx_, opt_.Code, utils::PrepareParams(opt_.Input, values));
}

utils::TextMap fdbExecutor::ExecuteProcess(const utils::TextMap& values) {
    return runProcess(tx_, opt_, xsql::kFirebird, values);
}

std::string fdbExecutor::ExecuteString(const utils::TextMap&) {
    throw core::Error("Not supported for firebird database");
}

}  // namespace lumo::init::ds
