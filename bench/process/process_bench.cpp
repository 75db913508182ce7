// What a process adds to the work it wraps, on the PostgreSQL test peer (LUMO_TEST_PG)
// and a loopback HTTP service:
//   PageProcess_ours   one page process: scheme, condition, executor round trip,
//                      outputs into the session;
//   PageProcess_bare   the same statement's round trip on the same transaction;
//   RestJmes_ours      a REST call whose answer is picked apart with two JMESPath
//                      expressions into session values;
//   RestJmes_bare      the same HTTP exchange alone;
//   Jmes_compiled_each / Jmes_precompiled   the two expressions compiled per call
//                      (as REST calls do) or compiled once.
// Compare the pairs by their medians:
//   process_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//                 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "http_peer.hpp"
#include "init/db/pg/conninfo.hpp"
#include "init/db/pgds/connection.hpp"
#include "init/db/sql/open.hpp"
#include "jmespath/document.hpp"
#include "jmespath/jmespath.hpp"
#include "process/http_client.hpp"
#include "process/process.hpp"
#include "process/rest.hpp"
#include "request/request_context.hpp"
#include "utils/prepare_params.hpp"
#include "utils/to_string.hpp"

namespace {

using namespace lumo;

constexpr const char* kAnswer = R"({"order":{"id":7,"total":129.5,"lines":[{"sku":"a"},{"sku":"b"}]},"ok":true})";

std::optional<init::config::DBSettings> pgSettings() {
    const char* v = std::getenv("LUMO_TEST_PG");
    if (v == nullptr || *v == '\0') return std::nullopt;
    std::map<std::string, std::string> p;
    for (auto& [k, val] : init::db::pg::parseConnString(v)) p[k] = val;
    init::config::DBSettings s;
    s.name = "bench";
    s.dbType = "postgresql";
    s.host = p.at("host");
    s.port = init::config::JsonScalar::ofText(p.at("port"));
    s.login = p.at("user");
    s.password = p.at("password");
    s.dbName = p.at("dbname");
    s.minCons = 1;
    s.maxCons = 2;
    return s;
}

// A request as the frame builds it, on a registry of one data source (id 1).
struct Request {
    init::ds::Registry registry;
    std::unique_ptr<request::RequestContext> ctx;
    explicit Request(const std::optional<init::config::DBSettings>& s) {
        if (s) {
            init::db::sql::registerDriver(init::db::Driver::Postgres, init::db::pgds::makeDriver);
            init::ds::DataSource ds;
            ds.id = 1;
            ds.name = "bench";
            ds.dbType = s->dbType;
            ds.pool = init::db::sql::Open(*s);
            registry.add(std::move(ds));
        }
        ctx = std::make_unique<request::RequestContext>(
            std::make_shared<diag::Diagnostic>(std::chrono::system_clock::now(), nullptr));
        ctx->withDataSources(registry);
        ctx->setSession(session::Session{});
        ctx->session().Put("P1_IN", "abc");
    }
};

constexpr const char* kStatement = "select $1 || 'x', 42";

void PageProcess_ours(benchmark::State& state) {
    auto s = pgSettings();
    if (!s) return state.SkipWithError("LUMO_TEST_PG is not set");
    Request req(s);
    process::standartProc p;
    p.name = "bench";
    p.code = kStatement;
    p.input = {"P1_IN"};
    p.output = {"P1_OUT", "P1_N"};
    p.sourceID = 1;
    p.successMsg = "done";
    p.cond.Type = "ITEM_IS_NOT_NULL";
    p.cond.First = "P1_IN";
    for (auto _ : state) benchmark::DoNotOptimize(p.perform(*req.ctx));
}

void PageProcess_bare(benchmark::State& state) {
    auto s = pgSettings();
    if (!s) return state.SkipWithError("LUMO_TEST_PG is not set");
    Request req(s);
    auto tx = req.ctx->GetTx(1);
    const xsql::BindValues args = utils::PrepareParams({"P1_IN"}, req.ctx->session().RawValues());
    for (auto _ : state) {
        auto rows = tx->Query(kStatement, args);
        rows->next();
        benchmark::DoNotOptimize(rows->values());
        rows->close();
    }
}

void RestJmes_ours(benchmark::State& state) {
    testing::HttpPeer peer;
    peer.setReply({.body = kAnswer});
    Request req(std::nullopt);
    process::restProc p;
    p.name = "bench";
    p.url = peer.url("/orders/7");
    p.method = "GET";
    p.respType = "VALUES";
    p.respPars = R"j([{"key":"TOTAL","type":"JMES","value":"order.total"},)j"
                 R"j({"key":"SKUS","type":"JMES","value":"join(',', order.lines[*].sku)"}])j";
    for (auto _ : state) benchmark::DoNotOptimize(p.perform(*req.ctx));
}

void RestJmes_bare(benchmark::State& state) {
    testing::HttpPeer peer;
    peer.setReply({.body = kAnswer});
    process::HttpCall call{.method = "GET", .url = peer.url("/orders/7")};
    for (auto _ : state) benchmark::DoNotOptimize(process::send(call, process::RestLimits{}));
}

void Jmes_compiled_each(benchmark::State& state) {
    const jmespath::Json doc = jmespath::parseDocument(kAnswer);
    for (auto _ : state) {
        benchmark::DoNotOptimize(jmespath::getJMESvalue(doc, std::string_view("order.total")));
        benchmark::DoNotOptimize(jmespath::getJMESvalue(doc, std::string_view("join(',', order.lines[*].sku)")));
    }
}

void Jmes_precompiled(benchmark::State& state) {
    const jmespath::Json doc = jmespath::parseDocument(kAnswer);
    const jmespath::Expression total = jmespath::compile("order.total");
    const jmespath::Expression skus = jmespath::compile("join(',', order.lines[*].sku)");
    for (auto _ : state) {
        benchmark::DoNotOptimize(jmespath::getJMESvalue(doc, total));
        benchmark::DoNotOptimize(jmespath::getJMESvalue(doc, skus));
    }
}

}  // namespace

BENCHMARK(PageProcess_ours)->UseRealTime();
BENCHMARK(PageProcess_bare)->UseRealTime();
BENCHMARK(RestJmes_ours)->UseRealTime();
BENCHMARK(RestJmes_bare)->UseRealTime();
BENCHMARK(Jmes_compiled_each);
BENCHMARK(Jmes_precompiled);
