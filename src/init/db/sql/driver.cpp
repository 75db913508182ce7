/*
 * Default executeBlock: a backend that does not override it rejects any block with output
 * parameters by throwing.
 */
#include "init/db/sql/driver.hpp"

#include "core/error.hpp"

namespace lumo::init::db::sql {

std::map<std::string, xsql::Value> Connection::executeBlock(const std::string&, const xsql::BindValues&,
                                                            const std::vector<OutParam>&) {
    throw core::Error("output parameters are not supported by this driver");
}

}  // namespace lumo::init::db::sql
