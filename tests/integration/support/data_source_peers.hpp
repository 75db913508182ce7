#pragma once
// Data-source peers handed to the tests as a key=value text in an environment variable
// (LUMO_TEST_FIREBIRD from tests/peers/firebird.sh). Header-only, so it adds nothing to
// the support library's build. The MariaDB peer has its own reader in peers.hpp.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "init/db/pg/conninfo.hpp"
#include "peers.hpp"

namespace lumo::testing {

using PeerParams = std::map<std::string, std::string>;

// The key=value pairs of the peer named by `envName`, if that variable is set.
inline std::optional<PeerParams> peerParams(const char* envName) {
    const char* v = std::getenv(envName);
    if (v == nullptr || *v == '\0') return std::nullopt;
    PeerParams out;
    for (auto& [k, val] : init::db::pg::parseConnString(v)) out[k] = val;
    return out;
}

}  // namespace lumo::testing

// Skips the test (or fails it under CI) when the peer variable `envName` is unset.
#define LUMO_REQUIRE_PEER(envName)                                                             \
    do {                                                                                       \
        if (!::lumo::testing::peerParams(envName)) {                                           \
            if (::lumo::testing::runningUnderCi()) FAIL() << envName << " is not set";         \
            GTEST_SKIP() << envName << " is not set (run scripts/test.sh)";                    \
        }                                                                                      \
    } while (0)

#define LUMO_REQUIRE_FIREBIRD() LUMO_REQUIRE_PEER("LUMO_TEST_FIREBIRD")
