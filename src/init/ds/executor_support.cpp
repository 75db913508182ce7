/*
 * Holds the steps the dialect executors share: reading a one-column boolean result, rewriting
 * :NAME references into positional placeholders, building named bind values from session values,
 * and mapping result rows onto output names. Callers first rewrite or prepare the code, which
 * updates the options' Input. They then bind values in that Input order and read the rows.
 */
#include "init/ds/executor_support.hpp"

#include <array>

#include "core/error.hpp"
#include "utils/float_format.hpp"
#include "utils/to_string.hpp"
#include "xsql/prepare.hpp"
#include "xsql/query/sql_lexer.hpp"

namespace lumo::init::ds {

namespace {


// Only these six spellings per value are accepted; "yes", or "true" with a trailing blank, gives
// nullopt.
std::optional<bool> parseBool(std::string_view s) {
    static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
    for (auto t : kTrue)
        if (s == t) return true;
    for (auto f : kFalse)
        if (s == f) return false;
    return std::nullopt;
}

// The index is always 0, because only the first column is ever scanned.
[[noreturn]] void scanError(std::string_view column, const std::string& reason) {
    throw core::Error("sql: Scan error on column index 0, name \"" + std::string(column) + "\": " + reason);
}

}  // namespace

bool scanBool(const xsql::Value& v, std::string_view column) {
    if (v.isNull()) scanError(column, "converting NULL to bool is unsupported");
    if (auto* b = v.get<bool>()) return *b;
    // Numbers count in their plain form: 1 and 0 (also as 1.0) are the booleans.
    std::string text;
    // Numbers are formatted in their shortest form so that 1.0 becomes "1" and matches; 0.5 gives
    // "0.5" and fails.
    if (auto* d = v.get<double>()) {
        text = utils::FormatShortest(*d);
    } else if (auto* f = v.get<float>()) {
        text = utils::FormatShortest(*f, true);
    } else {
        text = utils::ToString(v);
    }
    if (auto parsed = parseBool(text)) return *parsed;
    scanError(column, "sql/driver: couldn't convert \"" + text + "\" into type bool");
}

bool queryBool(Tx& tx, const std::string& sql, const xsql::BindValues& args) {
    auto rows = tx.Query(sql, args);
    // The closer releases the rows on every way out, the throws below included.
    xsql::RowsCloser closer(*rows);
    const auto columns = rows->columns();
    if (!rows->next()) throw core::NoRowsError("sql: no rows in result set");
    const auto values = rows->values();
    // A row with no columns is an error; columns after the first are ignored.
    if (values.empty()) throw core::Error("sql: expected 0 destination arguments in Scan, not 1");
    return scanBool(values.front(), columns.empty() ? std::string_view() : std::string_view(columns.front()));
}

void rewriteNamed(ExecOptions& opt, std::string_view dialect) {
    if (!opt.Named) return;
    auto lexer = xsql::query::NewParser(opt.Code, xsql::Dialect(dialect));
    lexer.Parse({xsql::query::WithNamed()});
    // Input and the rewritten code come from the same parse, so the names line up with the
    // placeholders one to one.
    opt.Input = lexer.GetArgs();
    opt.Code = lexer.RewriteQuery();
}

xsql::BindValues namedValues(const std::vector<std::string>& names, const utils::TextMap& values, bool emptyAsNull) {
    xsql::BindValues args;
    args.reserve(names.size());
    for (const auto& name : names) {
        auto found = values.find(name);
        // An empty session value counts as missing. With emptyAsNull a "" value binds as null;
        // otherwise it binds as the empty text.
        const bool present = found != values.end() && !found->second.empty();
        if (present) {
            args.push_back({name, xsql::Value(found->second)});
        } else {
            args.push_back({name, emptyAsNull ? xsql::Value() : xsql::Value(std::string())});
        }
    }
    return args;
}

utils::TextMap readOutputs(xsql::Rows& rows, const std::vector<std::string>& output) {
    xsql::RowsCloser closer(rows);
    const size_t columns = rows.columns().size();
    // The first row is fetched before the empty-output check, so a process with no output names
    // still runs its first fetch, and any error from it is thrown.
    bool hasRow = rows.next();
    utils::TextMap result;
    if (output.empty()) return result;
    // Extra columns are allowed: with 3 columns and 2 names, columns 0 and 1 are read.
    if (columns < output.size()) {
        throw core::Error("Query returned " + std::to_string(columns) + " arguments, while expecting " +
                          std::to_string(output.size()));
    }
    for (; hasRow; hasRow = rows.next()) {
        const auto values = rows.values();
        // Each row overwrites the same names, so after rows (a,b) and (c,d) the outputs hold c and
        // d; values.at throws if a row is shorter than the names.
        for (size_t i = 0; i < output.size(); ++i) result.insert_or_assign(output[i], utils::ToString(values.at(i)));
    }
    return result;
}

utils::TextMap runProcess(Tx& tx, ExecOptions& opt, std::string_view dialect, const utils::TextMap& values) {
    xsql::PreparedQuery q = xsql::Prepare(opt.Code, opt.Input, dialect, opt.Named, values);
    // Prepare returns the code, its argument values and the names it bound; Input is replaced so
    // that GetInput reports those names.
    opt.Input = q.input;
    auto rows = tx.Query(q.code, q.args);
    return readOutputs(*rows, opt.Output);
}

}  // namespace lumo::init::ds
