#pragma once
// Access to the test peers that scripts/test.sh starts, and a fresh repository
// database per test.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "init/config/config.hpp"

namespace lumo::testing {

// The admin connection text of the PostgreSQL peer (LUMO_TEST_PG), if there is one.
std::optional<std::string> postgresPeer();
// True under CI=true: a missing peer is then a failure, not a skip.
bool runningUnderCi();

// Skips the test (or fails it under CI) when the PostgreSQL peer is missing.
#define LUMO_REQUIRE_POSTGRES()                                                          \
    do {                                                                                 \
        if (!::lumo::testing::postgresPeer()) {                                          \
            if (::lumo::testing::runningUnderCi()) FAIL() << "LUMO_TEST_PG is not set";  \
            GTEST_SKIP() << "LUMO_TEST_PG is not set (run scripts/test.sh)";             \
        }                                                                                \
    } while (0)

// The MariaDB peer of tests/peers/mariadb.sh (LUMO_TEST_MYSQL: host=… port=… user=…
// password=… dbname=… native_user=… native_password=…), if there is one.
struct MysqlPeer {
    std::string host;
    std::string port;
    std::string user;            // an ed25519 account
    std::string password;
    std::string database;
    std::string nativeUser;      // a native-password account, which the server must refuse
    std::string nativePassword;
    // config.json settings of a `mysql` data source on this peer (the ed25519 account).
    init::config::DBSettings settings() const;
};
std::optional<MysqlPeer> mysqlPeer();

// Skips the test (or fails it under CI) when the MariaDB peer is missing.
#define LUMO_REQUIRE_MYSQL()                                                                \
    do {                                                                                    \
        if (!::lumo::testing::mysqlPeer()) {                                                \
            if (::lumo::testing::runningUnderCi()) FAIL() << "LUMO_TEST_MYSQL is not set";  \
            GTEST_SKIP() << "LUMO_TEST_MYSQL is not set (see tests/peers/mariadb.sh)";      \
        }                                                                                   \
    } while (0)

// A database created from the loaded repository template, dropped when this ends.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return name_; }
    // key=value connection text for libpq.
    std::string connInfo() const;
    // The same as config.json settings.
    init::config::DBSettings settings() const;
    // Runs SQL (several statements allowed) as the test role; throws on error.
    void exec(const std::string& sql) const;
    // Polls a boolean SQL expression until it is true; false when `limit` passed first.
    bool waitUntil(const std::string& condition, std::chrono::milliseconds limit) const;

private:
    std::string name_;
};

}  // namespace lumo::testing
