#include "validator/dialect_repository.hpp"

#include "condition/condition.hpp"
#include "core/error.hpp"
#include "init/db/sql/driver.hpp"
#include "init/ds/executor_support.hpp"
#include "init/ds/tx.hpp"
#include "utils/scan_rows.hpp"
#include "utils/to_string.hpp"
#include "xsql/prepare.hpp"
#include "xsql/value/dialect.hpp"
#include "xsql/value/rows.hpp"

namespace lumo::validator {

namespace {

// How one dialect asks its questions. "%s" in a template stands for the prepared text.
struct Dialect {
    std::string_view name;                // the dialect the statement is prepared for
    std::string_view existsTemplate;
    std::string_view expressionTemplate;
    bool alwaysNamed;  // the dialect binds by name whatever the row says
    bool readsCount;   // the answer is a count (above 0: true), else a boolean
};

// PostgreSQL and MySQL select a boolean; COALESCE turns a NULL expression into false.
constexpr Dialect kPostgresql{xsql::kPostgresql, "SELECT EXISTS(%s)", "SELECT COALESCE(%s,FALSE)", false, false};
constexpr Dialect kMysql{xsql::kMysql, "SELECT EXISTS(%s)", "SELECT COALESCE((%s),FALSE)", false, false};
// The others cannot select a boolean, so they count the rows a WHERE lets through.
constexpr Dialect kOracle{xsql::kOracle, "SELECT count(*) from dual where EXISTS(%s)",
                          "SELECT count(*) from dual where %s", true, true};
constexpr Dialect kFirebird{xsql::kFirebird, "SELECT count(*) from RDB$DATABASE where EXISTS(%s)",
                            "SELECT count(*) from RDB$DATABASE where %s", false, true};
constexpr Dialect kMssql{xsql::kMssql, "SELECT count(*) where EXISTS(%s)", "SELECT COUNT(1) WHERE %s", true, true};

// The function body becomes a local function; a body that falls through returns NULL.
constexpr std::string_view kOraFuncHead = "declare function xcheck return varchar2 is begin ";
constexpr std::string_view kOraFuncTail = " return null; end;  begin :kvel_result := xcheck; end;";
constexpr const char* kOraResult = "kvel_result";
// The longest VARCHAR2 a PL/SQL variable holds.
constexpr size_t kOraMaxText = 32767;

std::string fill(std::string_view statementTemplate, const std::string& code) {
    const auto at = statementTemplate.find("%s");
    std::string out(statementTemplate.substr(0, at));
    out += code;
    out += statementTemplate.substr(at + 2);
    return out;
}

int64_t queryCount(init::ds::Tx& tx, const std::string& statement, const xsql::BindValues& args) {
    auto rows = tx.Query(statement, args);
    xsql::RowsCloser closer(*rows);
    const auto columns = rows->columns();
    if (!rows->next()) throw core::NoRowsError("sql: no rows in result set");
    auto values = rows->values();
    if (values.empty()) throw core::Error("sql: the count query returned no column");
    int64_t count = 0;
    try {
        utils::ScanField(count, std::move(values.front()));
    } catch (const core::Error& e) {
        throw core::wrap(utils::ScanErrorPrefix(0, columns.empty() ? std::string() : columns.front()), e);
    }
    return count;
}

// The first column of the first row as text; no row, no column or NULL is nullopt.
std::optional<std::string> queryText(init::ds::Tx& tx, const std::string& statement, const xsql::BindValues& args) {
    auto rows = tx.Query(statement, args);
    xsql::RowsCloser closer(*rows);
    if (!rows->next()) return std::nullopt;
    auto values = rows->values();
    if (values.empty() || values.front().isNull()) return std::nullopt;
    return utils::ToString(values.front());
}

class dialectRepository : public Repository {
public:
    dialectRepository(init::ds::Tx& tx, const Dialect& d) : tx_(tx), d_(d) {}

    bool exists(const std::optional<std::string>& sql, const std::vector<std::string>& input,
                const utils::TextMap& values, bool named) override {
        return ask(d_.existsTemplate, sql, input, values, named);
    }
    bool expression(const std::optional<std::string>& sql, const std::vector<std::string>& input,
                    const utils::TextMap& values, bool named) override {
        return ask(d_.expressionTemplate, sql, input, values, named);
    }
    // The body runs as a query of its own (every dialect but Oracle).
    std::optional<std::string> getFuncText(const std::string& sql, const std::vector<std::string>& input,
                                           const utils::TextMap& values, bool named) override {
        const auto prepared = prepare(sql, input, values, named);
        return queryText(tx_, prepared.code, prepared.args);
    }

protected:
    xsql::PreparedQuery prepare(const std::string& sql, const std::vector<std::string>& input,
                                const utils::TextMap& values, bool named) const {
        return xsql::Prepare(sql, input, d_.name, d_.alwaysNamed || named, values);
    }

    init::ds::Tx& tx_;

private:
    bool ask(std::string_view statementTemplate, const std::optional<std::string>& sql,
             const std::vector<std::string>& input, const utils::TextMap& values, bool named) {
        if (!sql) throw core::Error(std::string(condition::kMissingExpression));
        const auto prepared = prepare(*sql, input, values, named);
        const std::string statement = fill(statementTemplate, prepared.code);
        if (d_.readsCount) return queryCount(tx_, statement, prepared.args) > 0;
        return init::ds::queryBool(tx_, statement, prepared.args);
    }

    const Dialect& d_;
};

class pgRepository final : public dialectRepository {
public:
    explicit pgRepository(init::ds::Tx& tx) : dialectRepository(tx, kPostgresql) {}
};

class mysqlRepository final : public dialectRepository {
public:
    explicit mysqlRepository(init::ds::Tx& tx) : dialectRepository(tx, kMysql) {}
};

class fdbRepository final : public dialectRepository {
public:
    explicit fdbRepository(init::ds::Tx& tx) : dialectRepository(tx, kFirebird) {}
};

class mssqlRepository final : public dialectRepository {
public:
    explicit mssqlRepository(init::ds::Tx& tx) : dialectRepository(tx, kMssql) {}
};

// Oracle cannot select from a function body: the body is run as a local function of
// an anonymous block whose result comes back through an output bind.
class oraRepository final : public dialectRepository {
public:
    explicit oraRepository(init::ds::Tx& tx) : dialectRepository(tx, kOracle) {}

    std::optional<std::string> getFuncText(const std::string& sql, const std::vector<std::string>& input,
                                           const utils::TextMap& values, bool named) override {
        const auto prepared = prepare(sql, input, values, named);
        std::string block;
        block.reserve(kOraFuncHead.size() + prepared.code.size() + kOraFuncTail.size());
        block.append(kOraFuncHead).append(prepared.code).append(kOraFuncTail);
        const init::db::sql::OutParam result{kOraResult, init::db::sql::OutParam::Type::Text, std::nullopt,
                                             kOraMaxText};
        const auto outs = tx_.ExecuteBlock(block, prepared.args, {result});
        auto found = outs.find(kOraResult);
        if (found == outs.end() || found->second.isNull()) return std::nullopt;
        return utils::ToString(found->second);
    }
};

}  // namespace

std::unique_ptr<Repository> makeRepository(init::ds::Tx& tx) {
    switch (xsql::dialectKind(tx.Type())) {
        case xsql::DialectKind::postgresql: return std::make_unique<pgRepository>(tx);
        case xsql::DialectKind::mysql: return std::make_unique<mysqlRepository>(tx);
        case xsql::DialectKind::oracle: return std::make_unique<oraRepository>(tx);
        case xsql::DialectKind::firebird: return std::make_unique<fdbRepository>(tx);
        case xsql::DialectKind::mssql: return std::make_unique<mssqlRepository>(tx);
        case xsql::DialectKind::unsupported: break;
    }
    throw core::Error("unsupported dialect: " + std::string(tx.Type()));
}

}  // namespace lumo::validator
