/*
 * Builds and runs the single-value statement behind EXISTS, NOT_EXISTS and SQL_EXPRESSION.
 * dialectSql maps a dialect name to one of five constant DialectSql records, and SqlRepository
 * picks its record once, at construction. For each check, run prepares the developer's SQL with
 * xsql::Prepare and splices the prepared code into the matching template. It then reads back
 * either a count or a boolean. The stored DialectSql reference points at a namespace-scope
 * constant, so it stays valid for as long as the repository exists.
 */
#include "condition/dialect_sql.hpp"

#include "condition/condition.hpp"
#include "core/error.hpp"
#include "init/ds/executor_support.hpp"
#include "init/ds/tx.hpp"
#include "utils/scan_rows.hpp"
#include "xsql/value/rows.hpp"
#include "xsql/value/dialect.hpp"
#include "xsql/prepare.hpp"

namespace lumo::condition {

namespace {

// PostgreSQL and MySQL select a boolean; COALESCE turns a NULL expression into false.
constexpr DialectSql kPostgresql{"SELECT EXISTS(%s)", "SELECT COALESCE((%s),FALSE)", false, false};
// Same statements and flags as kPostgresql, kept as its own record so that either dialect can
// change alone.
constexpr DialectSql kMysql{"SELECT EXISTS(%s)", "SELECT COALESCE((%s),FALSE)", false, false};
// The others cannot select a boolean, so they count the rows a WHERE lets through.
constexpr DialectSql kOracle{"SELECT count(*) from dual where EXISTS(%s)", "SELECT count(*) from dual where %s", true,
                             true};
// RDB$DATABASE always holds one row, so the WHERE decides between a count of 0 and 1. Firebird
// keeps the row's own choice of bind style.
constexpr DialectSql kFirebird{"SELECT count(*) from RDB$DATABASE where EXISTS(%s)",
                               "SELECT count(*) from RDB$DATABASE where %s", false, true};
// SQL Server accepts a SELECT without FROM. As with Oracle, binds are always by name.
constexpr DialectSql kMssql{"SELECT count(*) where EXISTS(%s)", "SELECT COUNT(1) WHERE %s", true, true};

// Replaces only the first "%s", and each template holds exactly one. The code is inserted
// literally, so any '%' inside it is left alone. For example, "SELECT EXISTS(%s)" with "select 1
// from t" gives "SELECT EXISTS(select 1 from t)".
std::string fill(std::string_view statementTemplate, const std::string& code) {
    const auto at = statementTemplate.find("%s");
    std::string out(statementTemplate.substr(0, at));
    out += code;
    out += statementTemplate.substr(at + 2);
    return out;
}


// Reads the first column of the first row as int64. RowsCloser closes the result on every exit,
// thrown errors included. An empty result throws NoRowsError, and a row without values throws. A
// scan failure is rewrapped with the prefix for column index 0 and its name.
int64_t queryCount(init::ds::Tx& tx, const std::string& statement, const xsql::BindValues& args) {
    auto rows = tx.Query(statement, args);
    xsql::RowsCloser closer(*rows);
    const auto columns = rows->columns();
    if (!rows->next()) throw core::NoRowsError("sql: no rows in result set");
    auto values = rows->values();
    if (values.empty()) throw core::Error("sql: expected 0 destination arguments in Scan, not 1");
    int64_t count = 0;
    try {
        utils::ScanField(count, std::move(values.front()));
    } catch (const core::Error& e) {
        throw core::wrap(utils::ScanErrorPrefix(0, columns.empty() ? std::string() : columns.front()), e);
    }
    return count;
}

// Turns the nullptr of dialectSql into the "unsupported dialect" error.
const DialectSql& requireDialectSql(const std::string& dialect) {
    const DialectSql* sql = dialectSql(dialect);
    if (sql == nullptr) throw core::Error("unsupported dialect: " + dialect);
    return *sql;
}

}  // namespace

// Any dialect text that xsql::dialectKind reports as unsupported yields nullptr.
const DialectSql* dialectSql(std::string_view dialect) {
    switch (xsql::dialectKind(dialect)) {
        case xsql::DialectKind::postgresql: return &kPostgresql;
        case xsql::DialectKind::mysql: return &kMysql;
        case xsql::DialectKind::oracle: return &kOracle;
        case xsql::DialectKind::firebird: return &kFirebird;
        case xsql::DialectKind::mssql: return &kMssql;
        case xsql::DialectKind::unsupported: break;
    }
    return nullptr;
}

// Throws before any SQL is prepared when the transaction's dialect is unknown.
SqlRepository::SqlRepository(init::ds::Tx& tx) : tx_(tx), sql_(requireDialectSql(tx.Type())) {}

bool SqlRepository::exists(const std::optional<std::string>& sql, const std::vector<std::string>& input,
                           const utils::TextMap& values, bool named) {
    return run(sql_.existsTemplate, sql, input, values, named);
}

bool SqlRepository::expression(const std::optional<std::string>& sql, const std::vector<std::string>& input,
                               const utils::TextMap& values, bool named) {
    return run(sql_.expressionTemplate, sql, input, values, named);
}

bool SqlRepository::run(std::string_view statementTemplate, const std::optional<std::string>& sql,
                        const std::vector<std::string>& input, const utils::TextMap& values, bool named) {
    // Checked before preparation, so a missing text never reaches the data source.
    if (!sql) throw core::Error(std::string(kMissingExpression));
    // The dialect's alwaysNamed is ORed in, so Oracle and SQL Server bind by name even when the
    // row's named flag is false.
    const xsql::PreparedQuery prepared = xsql::Prepare(*sql, input, tx_.Type(), sql_.alwaysNamed || named, values);
    const std::string statement = fill(statementTemplate, prepared.code);
    // For counting dialects, a count above 0 is true: Oracle's count 1 gives true and 0 gives
    // false. The others read one boolean through init::ds::queryBool.
    if (sql_.readsCount) return queryCount(tx_, statement, prepared.args) > 0;
    return init::ds::queryBool(tx_, statement, prepared.args);
}

}  // namespace lumo::condition
