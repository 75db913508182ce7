// The validation types that run SQL on real PostgreSQL, MariaDB and Firebird data
// sources (data source 2; the repository itself for postgresql).
#include "data_source_peers.hpp"
#include "fixture.hpp"
#include "init/db/firebird/firebird_driver.hpp"
#include "init/db/mysql/driver.hpp"
#include "init/ds/tx.hpp"
#include "validator/validator.hpp"

namespace lumo::validator {
namespace {

// Used only for the firebird parameter, after SetUp's LUMO_REQUIRE_FIREBIRD; the port is kept as a
// text scalar, and maxCons is set to 2.
init::config::DBSettings firebirdSettings() {
    auto p = *testing::peerParams("LUMO_TEST_FIREBIRD");
    init::config::DBSettings s;
    s.dbType = "firebird";
    s.host = p["host"];
    s.port = init::config::JsonScalar::ofText(p["port"]);
    s.dbName = p["dbname"];
    s.login = p["user"];
    s.password = p["password"];
    s.maxCons = 2;
    return s;
}

// One SQL text per dialect: a table-less select needs "from dual" on MariaDB and "from
// rdb$database" on Firebird, and positional binds are $1 or ?.
struct Spelling {
    std::string pg, my, fb;
};

class ValidatorDialectTest : public testing::PageFixture, public ::testing::WithParamInterface<std::string> {
protected:
    // The peer checks come before PageFixture::SetUp, so a dialect without a configured server is
    // dealt with before any repository work.
    void SetUp() override {
        if (dialect() == "mysql") LUMO_REQUIRE_MYSQL();
        if (dialect() == "firebird") LUMO_REQUIRE_FIREBIRD();
        PageFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        init::db::sql::registerDriver(init::db::Driver::MySql, init::db::mysql::makeDriver);
        init::db::sql::registerDriver(init::db::Driver::Firebird, [](const init::db::Config& c) {
            return init::db::firebird::makeFirebirdDriver(c);
        });
        // Data source 2 is registered in the repository, then opened under the name 'peer' with
        // the dialect as its type; the test reaches it through ctx().GetTx(2).
        given("insert into app.t_data_sources (id, source_name) values (2, 'peer')");
        init::config::DBSettings s;
        if (dialect() == "mysql") {
            s = testing::mysqlPeer()->settings();
        } else if (dialect() == "firebird") {
            s = firebirdSettings();
        } else {
            // The postgresql case reuses the repository's own connection settings.
            s = db_->settings();
            s.dbType = "postgresql";
        }
        init::ds::AddSource(*pool_, init::db::sql::Open(s), "peer", dialect(), registry_);
    }
    const std::string& dialect() const { return GetParam(); }
    const std::string& spelt(const Spelling& s) const {
        if (dialect() == "mysql") return s.my;
        if (dialect() == "firebird") return s.fb;
        return s.pg;
    }
};

// With named set, :P1_X binds come from the values map; otherwise the `input` names fill $1 or ?
// in order.
TEST_P(ValidatorDialectTest, ValidationsThatRunSql) {
    struct Case {
        const char* type;
        Spelling first;
        bool named;
        std::vector<std::string> input;
        bool valid;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"EXISTS", {"select 1", "select 1", "select 1 from rdb$database"}, false, {}, true, "m 5"},
        {"EXISTS",
         {"select 1 where :P1_A = 'b'", "select 1 from dual where :P1_A = 'b'",
          "select 1 from rdb$database where :P1_A = 'b'"},
         true, {}, false, "m 5"},
        {"NOT_EXISTS",
         {"select 1 where $1 = 'b'", "select 1 from dual where ? = 'b'", "select 1 from rdb$database where ? = 'b'"},
         false, {"P1_A"}, true, "m 5"},
        {"NOT_EXISTS", {"select null", "select null", "select null from rdb$database"}, false, {}, false, "m 5"},
        {"SQL_EXPRESSION", {":P1_N = '5'", ":P1_N = '5'", ":P1_N = '5'"}, true, {}, true, "m 5"},
        {"SQL_EXPRESSION", {":P1_A = 'b' or :P1_A = 'c'", ":P1_A = 'b' or :P1_A = 'c'", ":P1_A = 'b' or :P1_A = 'c'"},
         true, {}, false, "m 5"},
        // A NULL expression is false.
        {"SQL_EXPRESSION",
         {":P1_B::text = 'x'", ":P1_B = 'x'", "cast(:P1_B as varchar(5)) = 'x'"}, true, {}, false, "m 5"},
        // The function's text replaces the message; NULL and no row pass.
        {"FUNC_BODY_RETURNING_ERR_TEXT",
         {"select 'Too large' where :P1_N = '5'", "select 'Too large' from dual where :P1_N = '5'",
          "select 'Too large' from rdb$database where :P1_N = '5'"},
         true, {}, false, "Too large"},
        {"FUNC_BODY_RETURNING_ERR_TEXT",
         {"select null::text", "select null", "select cast(null as varchar(5)) from rdb$database"}, false, {}, true,
         "m 5"},
        {"FUNC_BODY_RETURNING_ERR_TEXT",
         {"select 'x' where false", "select 'x' from dual where 1 = 0", "select 'x' from rdb$database where 1 = 0"},
         false, {}, true, "m 5"},
    };
    // One transaction on data source 2 serves every case.
    auto tx = ctx().GetTx(2);
    const utils::TextMap values{{"P1_A", "a"}, {"P1_B", ""}, {"P1_N", "5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + ": " + spelt(c.first));
        // "m #P1_N#" becomes "m 5" with P1_N = "5"; only a FUNC_BODY_RETURNING_ERR_TEXT row
        // replaces it.
        const Validator v{.Type = c.type, .First = spelt(c.first), .FirstInput = c.input, .ErrorMessage = "m #P1_N#",
                          .NamedBinds = c.named};
        const Outcome out = v.Validate(values, tx.get());
        EXPECT_EQ(out.valid, c.valid);
        EXPECT_EQ(out.message, c.message);
    }
}

// postgresql needs only the repository; the other two run when their servers are configured.
INSTANTIATE_TEST_SUITE_P(Dialects, ValidatorDialectTest, ::testing::Values("postgresql", "mysql", "firebird"));

}  // namespace
}  // namespace lumo::validator
