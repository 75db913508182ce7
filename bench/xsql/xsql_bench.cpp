// Micro-benchmarks of the SQL toolkit's hot paths: the bind-variable lexer runs on
// every statement execution, the wrapper on every region fetch, ToString on every
// cell.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "utils/to_string.hpp"
#include "xsql/query/sql_lexer.hpp"
#include "xsql/query/wrapper.hpp"

namespace {

using namespace lumo;

// A region source of the kind developers write: comments, literals with colons,
// casts, a dollar-quoted body and 50 references (10 distinct names).
std::string realisticStatement() {
    // Colon names sit in a line comment, in nested block comments, in a quoted identifier, in
    // string literals, in an E'' string with an escaped quote and in a dollar-quoted body. Only
    // the references in the where clauses remain as bind references.
    std::string sql = "-- orders of the selected region, see :P0_HELP\n/* status filter /* nested :X */ */\n";
    sql += "with base as (\n";
    for (int block = 0; block < 10; ++block) {
        const std::string n = std::to_string(block);
        sql += "  select o.id, o.\"Name:" + n + "\", 'it''s :not_" + n + "' as lit, E'esc\\' :no' as e,\n";
        // The :: cast must not be read as a reference.
        sql += "         o.amount::numeric(12,2) as amount, $tpl$ body :ignored " + n + " $tpl$ as tpl\n";
        sql += "    from orders_" + n + " o -- partition " + n + " :commented\n";
        // Each block references :P1_REGION, :P1_STATUS_<n>, :P1_FROM, :P1_TO and :APP_USER, so ten
        // blocks give 50 references over 14 distinct names.
        sql += "   where o.region = :P1_REGION and o.status = :P1_STATUS_" + n + " and o.created >= :P1_FROM\n";
        sql += "     and o.created < :P1_TO and o.owner = :APP_USER\n";
        // union all joins the blocks and is left off after the last one.
        if (block < 9) sql += "  union all\n";
    }
    sql += ")\nselect * from base order by id";
    return sql;
}

const std::string& statement() {
    // A function-local static builds the text once, on first use, so construction stays outside
    // every timed loop.
    static const std::string sql = realisticStatement();
    return sql;
}

void BM_LexerParse(benchmark::State& state) {
    const std::string& sql = statement();
    for (auto _ : state) {
        // A new lexer is made per iteration, so setup cost is timed together with parsing.
        auto lexer = xsql::query::NewParser(sql, "postgresql");
        lexer.Parse({xsql::query::WithNamed()});
        benchmark::DoNotOptimize(lexer.pieces().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sql.size()));
    // Records the statement length so the per-byte rate can be read against its size.
    state.counters["statement_bytes"] = static_cast<double>(sql.size());
}
BENCHMARK(BM_LexerParse);

void BM_LexerParseRewriteArgs(benchmark::State& state) {
    const std::string& sql = statement();
    // Arg 0 selects postgresql and Arg 1 selects mysql, so the rewrite is measured for both
    // placeholder styles.
    const char* dialect = state.range(0) == 0 ? "postgresql" : "mysql";
    for (auto _ : state) {
        auto lexer = xsql::query::NewParser(sql, dialect);
        lexer.Parse({xsql::query::WithNamed()});
        // Both the rewritten text and the argument list are produced each iteration, as an
        // execution needs both.
        std::string code = lexer.RewriteQuery();
        std::vector<std::string> args = lexer.GetArgs();
        benchmark::DoNotOptimize(code.data());
        benchmark::DoNotOptimize(args.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sql.size()));
    state.SetLabel(dialect);
}
BENCHMARK(BM_LexerParseRewriteArgs)->Arg(0)->Arg(1);

// A grid page: projection, two bound filters, a sort and pagination.
void BM_WrapperBuild(benchmark::State& state) {
    // Arg 0 selects postgresql and Arg 1 selects mssql, whose pagination syntax differs.
    const char* dialect = state.range(0) == 0 ? "postgresql" : "mssql";
    for (auto _ : state) {
        // The base statement carries a trailing semicolon and one positional value, "north". It is
        // wrapped under the alias src.
        auto w = xsql::query::NewWithDialect("select * from orders where region = $1;", "src", dialect,
                                             {xsql::BindValue{"", xsql::Value("north")}});
        // Each Var call adds a value, and its returned text is spliced into the filter. Together
        // with the base value this makes three bound values.
        w->Select({"src.id", "src.customer", "src.amount", "src.created", "src.status"})
            .Where("upper(src.customer) like upper(" + w->Var(xsql::Value("%acme%")) + ")")
            .Where("src.amount >= " + w->Var(xsql::Value(100)))
            .Sort({"src.created DESC", "src.id"})
            .Limit(50)
            .Offset(100);
        // The text is rendered once per iteration, after the whole chain is set.
        auto built = w->Build();
        benchmark::DoNotOptimize(built.text.data());
    }
    state.SetLabel(dialect);
}
BENCHMARK(BM_WrapperBuild)->Arg(0)->Arg(1);

void BM_ToStringRow(benchmark::State& state) {
    using namespace std::chrono;
    xsql::Uuid id;
    // The UUID bytes are 0 through 15.
    for (std::uint8_t i = 0; i < 16; ++i) id.bytes[i] = i;
    // Ten cells of different kinds, including a null Value() and a float, so each conversion
    // branch is exercised per row.
    const std::vector<xsql::Value> row = {
        xsql::Value(std::int64_t{1234567}),
        xsql::Value("ACME Corporation, north region"),
        xsql::Value(1234.5678),
        xsql::Value(xsql::Decimal{"98765.4321"}),
        xsql::Value(xsql::Timestamp::fromLocal(2024y / March / 7, 10h + 30min, 0, 3600)),
        xsql::Value(true),
        xsql::Value(),
        xsql::Value(id),
        xsql::Value(xsql::Bytes{"binary payload"}),
        xsql::Value(0.1f),
    };
    for (auto _ : state) {
        for (const xsql::Value& v : row) {
            std::string text = utils::ToString(v);
            benchmark::DoNotOptimize(text.data());
        }
    }
    // Items equal iterations times the 10 cells, so the rate reads as cells per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * row.size()));
}
BENCHMARK(BM_ToStringRow);

}  // namespace
