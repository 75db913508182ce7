// The `bench` cases of the public JMESPath compliance suite (benchmarks.json):
// "parse" times compile(), "interpret" evaluates an expression compiled beforehand,
// "full" does both. Each "full" case is also timed as "interpret", which splits its
// time into parsing and evaluation. The file is read at start-up from $LUMO_JMESPATH_COMPLIANCE or
// shared/jmespath-compliance next to the source tree or one of its parents.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "jmespath/jmespath.hpp"

namespace lumo::jmespath {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> benchmarkFile() {
    const char* env = std::getenv("LUMO_JMESPATH_COMPLIANCE");
    if (env != nullptr && *env != '\0') return fs::path(env) / "benchmarks.json";
    for (fs::path dir = fs::absolute(LUMO_SOURCE_DIR); !dir.empty(); dir = dir.parent_path()) {
        for (const fs::path& candidate : {dir / "shared" / "jmespath-compliance", dir / ".." / "shared" / "jmespath-compliance"}) {
            if (fs::is_regular_file(candidate / "benchmarks.json")) return candidate / "benchmarks.json";
        }
        if (dir == dir.parent_path()) break;
    }
    return std::nullopt;
}

void parseOnly(benchmark::State& state, std::string expression) {
    for (auto _ : state) benchmark::DoNotOptimize(compile(expression));
}

void interpretOnly(benchmark::State& state, std::string expression, std::shared_ptr<const Json> given) {
    Expression compiled = compile(expression);
    for (auto _ : state) benchmark::DoNotOptimize(evaluate(compiled, *given));
}

void parseAndInterpret(benchmark::State& state, std::string expression, std::shared_ptr<const Json> given) {
    for (auto _ : state) benchmark::DoNotOptimize(search(expression, *given));
}

std::string benchmarkName(const std::string& kind, size_t suite, const Json& c) {
    std::string comment = c.value("comment", c["expression"].get<std::string>());
    for (char& ch : comment) {
        if (ch == ' ') ch = '_';
    }
    return "jmespath/" + kind + "/" + std::to_string(suite) + "/" + comment;
}

void registerCase(size_t suite, const std::shared_ptr<const Json>& given, const Json& c) {
    std::string kind = c["bench"].get<std::string>();
    std::string expression = c["expression"].get<std::string>();
    std::string name = benchmarkName(kind, suite, c);
    if (kind == "parse") {
        benchmark::RegisterBenchmark(name.c_str(), parseOnly, expression);
    } else if (kind == "interpret") {
        benchmark::RegisterBenchmark(name.c_str(), interpretOnly, expression, given);
    } else {
        benchmark::RegisterBenchmark(name.c_str(), parseAndInterpret, expression, given);
        std::string split = benchmarkName("interpret", suite, c);
        benchmark::RegisterBenchmark(split.c_str(), interpretOnly, expression, given);
    }
}

bool registerAll() {
    auto file = benchmarkFile();
    if (!file) {
        benchmark::RegisterBenchmark("jmespath/benchmarks_json_missing", [](benchmark::State& state) {
            state.SkipWithError("benchmarks.json not found; set LUMO_JMESPATH_COMPLIANCE to its folder");
        });
        return false;
    }
    std::ifstream in(*file);
    std::stringstream text;
    text << in.rdbuf();
    Json suites = Json::parse(text.str());
    for (size_t s = 0; s < suites.size(); ++s) {
        auto given = std::make_shared<const Json>(suites[s]["given"]);
        for (const Json& c : suites[s]["cases"]) {
            if (c.contains("bench")) registerCase(s, given, c);
        }
    }
    return true;
}

// Benchmarks are registered while the program starts, before benchmark_main runs them.
[[maybe_unused]] const bool kRegistered = registerAll();

}  // namespace
}  // namespace lumo::jmespath
