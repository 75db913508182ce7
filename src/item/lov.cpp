// Lists of values: the full list of a select, the one entry of an autocomplete's
// current value, and the autocomplete search.
#include "core/error.hpp"
#include "item/item.hpp"
#include "utils/to_string.hpp"
#include "xsql/prepare.hpp"
#include "xsql/query/wrapper.hpp"
#include "xsql/value/dialect.hpp"

namespace lumo::item {

namespace {

constexpr const char* kTooFewColumns = "not enough columns to display the list";

// Unlike sourceTx in the item code, a missing data source is an error here, since the LOV
// statement cannot run without a transaction.
std::shared_ptr<init::ds::Tx> lovTx(RequestContext& ctx, const Item& item) {
    if (!item.sourceID) throw core::Error("Item " + item.GetName() + " has no data source for its list of values");
    return ctx.GetTx(*item.sourceID);
}

// Prefix of the errors thrown on an item's behalf, so the item's name reaches the message.
std::string renderError(const Item& item) { return "Error rendering item " + item.GetName(); }

// Display from the first column, value from the second.
std::vector<LOV> getLovValues(init::ds::Tx& tx, const xsql::query::BuiltQuery& q) {
    auto rows = tx.Query(q.text, q.args);
    xsql::RowsCloser closer(*rows);
    // Checked before reading rows so that values[0] and values[1] exist. Extra columns are
    // ignored, and rows keep the statement's order.
    if (rows->columns().size() < 2) throw core::Error(kTooFewColumns);
    std::vector<LOV> out;
    while (rows->next()) {
        auto values = rows->values();
        out.push_back(LOV{utils::ToString(values[0]), utils::ToString(values[1])});
    }
    return out;
}

}  // namespace

std::string quoteIdentifier(std::string_view dialect, std::string_view name) {
    char open = '"', close = '"';
    // Only MySQL and SQL Server differ; every other dialect, unsupported included, gets double
    // quotes.
    switch (xsql::dialectKind(dialect)) {
        case xsql::DialectKind::mysql: open = close = '`'; break;
        case xsql::DialectKind::mssql: open = '['; close = ']'; break;
        default: break;
    }
    std::string out(1, open);
    for (char c : name) {
        // Only the closing character is doubled. In PostgreSQL a"b becomes "a""b"; in SQL Server
        // a]b becomes [a]]b] while a [ stays single.
        if (c == close) out.push_back(c);
        out.push_back(c);
    }
    out.push_back(close);
    return out;
}

std::string searchCondition(std::string_view dialect, std::string_view column, std::string_view placeholder) {
    const std::string col = quoteIdentifier(dialect, column);
    const std::string ph(placeholder);
    switch (xsql::dialectKind(dialect)) {
        // Every form lowers both sides, which makes the match ignore letter case. PostgreSQL also
        // casts the column to text, so a non-text display column can be matched. For example,
        // postgresql with column name and placeholder $1 gives lower("name"::text) like
        // lower('%'||$1||'%').
        case xsql::DialectKind::postgresql: return "lower(" + col + "::text) like lower('%'||" + ph + "||'%')";
        case xsql::DialectKind::oracle:
        case xsql::DialectKind::firebird: return "lower(" + col + ") like lower ('%'||" + ph + "||'%')";
        case xsql::DialectKind::mssql: return "lower(" + col + ") like '%'+lower(" + ph + ")+'%'";
        // CONCAT rather than ||, which is a logical OR in MySQL's default mode.
        case xsql::DialectKind::mysql: return "lower(" + col + ") like CONCAT('%', lower(" + ph + "), '%')";
        // Unsupported, and any value no case names, falls through to the throw below.
        case xsql::DialectKind::unsupported: break;
    }
    throw core::Error("unsupported dialect: " + std::string(dialect));
}

void GetLov(Item& item, RequestContext& ctx) {
    if (!item.Lov) return;
    auto tx = lovTx(ctx, item);
    // The statement's binds are filled from lovInput against the raw session values. The result is
    // then wrapped as the derived table src, so conditions can name its columns.
    const auto prepared =
        xsql::Prepare(*item.Lov, item.lovInput, tx->Type(), item.namedBinds.value_or(false), ctx.session().RawValues());
    auto w = xsql::query::NewWithDialect(prepared.code, "src", tx->Type(), prepared.args);
    w->Select({"*"});
    // Compares an optional with text: an item without a type is never AUTOCOMPLETE.
    if (item.Type == "AUTOCOMPLETE") {
        // Only the entry of the current value is sent; the rest is searched on demand.
        const std::string current = ctx.session().Get(item.GetName());
        // Returns without touching List, which keeps whatever it held.
        if (current.empty()) return;
        // The column names are learned by running the statement under a never-true condition. The
        // second column holds the values, so the current value, passed through w->Var, is matched
        // against it.
        const auto columns = tx->GetColumnDescriptions(prepared.code, prepared.args);
        if (columns.size() < 2) throw core::Error(renderError(item) + ": " + kTooFewColumns);
        w->Where("src." + quoteIdentifier(tx->Type(), columns[1].name) + " = " + w->Var(current));
    }
    const auto query = w->Build();
    try {
        item.List = getLovValues(*tx, query);
    } catch (const core::Error& e) {
        // Only failures while reading rows are wrapped with the item's name here; errors from
        // Prepare or from learning the columns pass through unchanged.
        throw core::wrap(renderError(item), e);
    }
}

std::vector<LOV> Search(const Item& item, RequestContext& ctx, const std::string& text) {
    if (!item.Lov) return {};
    auto tx = lovTx(ctx, item);
    const auto prepared =
        xsql::Prepare(*item.Lov, item.lovInput, tx->Type(), item.namedBinds.value_or(false), ctx.session().RawValues());
    // The search needs the display column's name, so the columns are learned first, as in GetLov.
    const auto columns = tx->GetColumnDescriptions(prepared.code, prepared.args);
    if (columns.size() < 2) throw core::Error(renderError(item) + ": " + kTooFewColumns);
    auto w = xsql::query::NewWithDialect(prepared.code, "src", tx->Type(), prepared.args);
    w->Select({"*"});
    // Matches on the first (display) column, with the searched text passed through w->Var; Limit
    // then caps the result at kSearchLimit rows.
    w->Where(searchCondition(tx->Type(), columns[0].name, w->Var(text)));
    w->Limit(kSearchLimit);
    const auto query = w->Build();
    try {
        return getLovValues(*tx, query);
    } catch (const core::Error& e) {
        throw core::wrap(renderError(item), e);
    }
}

}  // namespace lumo::item
