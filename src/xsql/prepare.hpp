#pragma once
// Turns a stored application statement into one a data source can execute.

#include <string>
#include <string_view>
#include <vector>

#include "utils/text_map.hpp"
#include "xsql/value/bind_value.hpp"
#include "xsql/value/dialect.hpp"

namespace lumo::xsql {

struct PreparedQuery {
    std::string code;                // the statement to execute
    BindValues args;                 // in placeholder order; named for oracle and mssql
    std::vector<std::string> input;  // the session-value name behind each element of args
};

// `code` is the stored statement, `input` the value names stored with it (used only
// when the statement already carries native placeholders), `namedBinds` the stored
// switch that says it uses `:name` references instead, `values` the session values.
//
// oracle and mssql always use `:name` references: oracle keeps the statement as it
// is, mssql writes `@name`. Throws "unsupported dialect: <dialect>" for a text that
// is no dialect, and the lexer's error for a statement mixing reference kinds.
PreparedQuery Prepare(std::string_view code, const std::vector<std::string>& input, std::string_view dialect,
                      bool namedBinds, const utils::TextMap& values);

}  // namespace lumo::xsql
