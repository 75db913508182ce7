#pragma once
// Expected JSON kept in files next to the tests, compared as documents: key order
// counts, spacing does not. A mismatch shows the differences as a JSON patch from
// the expected document to the actual one, and the actual document in full.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace lumo::testing {

inline std::string goldenPath(const std::string& name) {
    return std::string(LUMO_SOURCE_DIR) + "/tests/integration/composition/golden/" + name;
}

inline std::string readGolden(const std::string& name) {
    std::ifstream in(goldenPath(name));
    if (!in) throw std::runtime_error("cannot read " + goldenPath(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline ::testing::AssertionResult matchesGolden(const std::string& actual, const std::string& name) {
    const auto a = nlohmann::ordered_json::parse(actual, nullptr, false);
    if (a.is_discarded()) return ::testing::AssertionFailure() << "not JSON: " << actual;
    const auto e = nlohmann::ordered_json::parse(readGolden(name));
    if (a == e) return ::testing::AssertionSuccess();
    const auto patch = nlohmann::json::diff(nlohmann::json::parse(e.dump()), nlohmann::json::parse(a.dump()));
    auto failure = ::testing::AssertionFailure() << name << " differs";
    if (patch.empty()) failure << " in key order only";
    else failure << ":\n" << patch.dump(2);
    return failure << "\nactual:\n" << a.dump(2);
}

}  // namespace lumo::testing
