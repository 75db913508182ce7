// Runs the public JMESPath compliance cases (every `result` and `error` case of every
// file). The folder is looked up at run time: $LUMO_JMESPATH_COMPLIANCE, else the copy
// in tests/fixtures/jmespath-compliance, else shared/jmespath-compliance next to the
// source tree or one of its parents.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jmespath/jmespath.hpp"

namespace lumo::jmespath {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> complianceFolder() {
    if (const char* env = std::getenv("LUMO_JMESPATH_COMPLIANCE"); env != nullptr && *env != '\0') {
        return fs::path(env);
    }
    // A copy of the public suite travels with the tests, so a fresh clone has it.
    if (fs::path kept = fs::path(LUMO_SOURCE_DIR) / "tests" / "fixtures" / "jmespath-compliance"; fs::is_directory(kept)) {
        return kept;
    }
    for (fs::path dir = fs::absolute(LUMO_SOURCE_DIR); !dir.empty(); dir = dir.parent_path()) {
        for (const fs::path& candidate : {dir / "shared" / "jmespath-compliance", dir / ".." / "shared" / "jmespath-compliance"}) {
            if (fs::is_directory(candidate)) return candidate;
        }
        if (dir == dir.parent_path()) break;
    }
    return std::nullopt;
}

std::vector<fs::path> caseFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

Json readJson(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

// Equality as JSON defines it: member order does not matter, 1 equals 1.0.
bool sameJson(const Json& a, const Json& b) { return nlohmann::json(a) == nlohmann::json(b); }

struct Case {
    std::string where;  // file, suite and case number
    const Json& given;
    const Json& entry;
};

// What went wrong with one case, or nothing.
std::optional<std::string> runCase(const Case& c) {
    const std::string expression = c.entry["expression"].get<std::string>();
    std::string outcome;
    try {
        Json actual = search(expression, c.given);
        if (c.entry.contains("result") && sameJson(actual, c.entry["result"])) return std::nullopt;
        outcome = "result " + actual.dump();
    } catch (const Error& e) {
        if (c.entry.contains("error") && kindName(e.kind()) == c.entry["error"].get<std::string>()) return std::nullopt;
        outcome = "error " + std::string(e.what());
    }
    std::string expected = c.entry.contains("result") ? "result " + c.entry["result"].dump()
                                                     : "error " + c.entry["error"].get<std::string>();
    return c.where + "\n  expression: " + expression + "\n  given:      " + c.given.dump() +
           "\n  expected:   " + expected + "\n  actual:     " + outcome;
}

TEST(JmespathCompliance, EveryResultAndErrorCasePasses) {
    auto folder = complianceFolder();
    if (!folder) {
        // On CI a missing suite must not pass as a skip that nobody reads.
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true")
            FAIL() << "JMESPath compliance cases not found; set LUMO_JMESPATH_COMPLIANCE to their folder";
        GTEST_SKIP() << "JMESPath compliance cases not found; set LUMO_JMESPATH_COMPLIANCE to their folder";
    }
    int checked = 0;
    for (const fs::path& file : caseFiles(*folder)) {
        Json suites = readJson(file);
        for (size_t s = 0; s < suites.size(); ++s) {
            const Json& cases = suites[s]["cases"];
            for (size_t i = 0; i < cases.size(); ++i) {
                if (!cases[i].contains("result") && !cases[i].contains("error")) continue;
                std::string where = file.filename().string() + " suite " + std::to_string(s) + " case " + std::to_string(i);
                if (auto failure = runCase(Case{where, suites[s]["given"], cases[i]})) ADD_FAILURE() << *failure;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0) << "no cases found in " << *folder;
}

}  // namespace
}  // namespace lumo::jmespath
