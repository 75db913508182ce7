#include <algorithm>
#include <cctype>

#include "core/error.hpp"
#include "init/ds/executor_support.hpp"
#include "init/ds/executors.hpp"
#include "xsql/value/dialect.hpp"
#include "xsql/query/sql_lexer.hpp"

namespace lumo::init::ds {

namespace {

constexpr std::string_view kStoredProcedure = "TSQL_PROC";

// The procedure's name as stored, without surrounding blanks or a final semicolon.
std::string procedureName(const std::string& code) {
    size_t begin = 0, end = code.size();
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (begin < end && blank(code[begin])) ++begin;
    while (end > begin && (blank(code[end - 1]) || code[end - 1] == ';')) --end;
    if (begin == end) throw core::Error("TSQL_PROC process without a procedure name");
    return code.substr(begin, end - begin);
}

// Parameter names go into the statement as they are, so only what T-SQL accepts in a
// variable name is let through.
const std::string& parameterName(const std::string& name) {
    auto allowed = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c >= 0x80; };
    if (name.empty() || !std::all_of(name.begin(), name.end(), allowed)) {
        throw core::Error("invalid procedure parameter name \"" + name + "\"");
    }
    return name;
}

}  // namespace

bool mssqlExecutor::ExecuteBool(const utils::TextMap& values) {
    // SQL Server references are always named, whatever the options say.
    auto lexer = xsql::query::NewParser(opt_.Code, xsql::Dialect(xsql::kMssql));
    lexer.Parse();
    opt_.Input = lexer.GetArgs();
    opt_.Code = lexer.RewriteQuery();
    return queryBool(tx_, opt_.Code, namedValues(opt_.Input, values, true));
}

utils::TextMap mssqlExecutor::ExecuteProcess(const utils::TextMap& values) {
    if (opt_.Type == kStoredProcedure) return executeTproc(values);
    return runProcess(tx_, opt_, xsql::kMssql, values);
}

// The code names a stored procedure. It is called with the input values in the order
// of the input names (each passed as a parameter of that name, null when missing or
// empty), or without arguments when there are none; the result set it returns maps
// onto the output names like any process result.
utils::TextMap mssqlExecutor::executeTproc(const utils::TextMap& values) {
    std::string sql = "EXEC " + procedureName(opt_.Code);
    for (size_t i = 0; i < opt_.Input.size(); ++i) sql += (i == 0 ? " @" : ", @") + parameterName(opt_.Input[i]);
    auto rows = tx_.Query(sql, namedValues(opt_.Input, values, true));
    return readOutputs(*rows, opt_.Output);
}

std::string mssqlExecutor::ExecuteString(const utils::TextMap&) {
    throw core::Error("Not supported for mssql database");
}

}  // namespace lumo::init::ds
