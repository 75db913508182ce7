// The custom sign-in on a real repository, which also serves as the data source that
// holds the application's users.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/login.hpp"
#include "core/error.hpp"
#include "fixture.hpp"

namespace lumo::auth {
namespace {

using ::testing::HasSubstr;

constexpr const char* kPage = "5f0c2c3e-1d2b-4c55-9a77-0000000000a1";
// True only when the login and password pair matches. It uses the named binds :P1_USER and
// :P1_PASS, which addRow enables by setting named_binds to true.
constexpr const char* kCheck =
    "select exists(select 1 from demo_users where login = :P1_USER and pass = :P1_PASS)";

class LoginTest : public testing::DataSourceFixture {
protected:
    void SetUp() override {
        DataSourceFixture::SetUp();
        // If the base setup skipped the test (for example, without PostgreSQL) or failed, nothing
        // else is set up.
        if (IsSkipped() || HasFatalFailure()) return;
        addSource(1, "users", pgSettings("users"));
        repository_->exec("create table demo_users (login text, pass text, full_name text)");
        repository_->exec("insert into demo_users values ('alice', 'secret', 'Alice Doe')");
        repository_->exec("insert into page.t_pages (id, page_name, page_num, is_public) values ($1, 'Login', 101, true)",
                          {kPage});
        repository_->exec("insert into app.t_auth_list (id, auth_name) values (1, 'dir')");
    }

    // Every row reads the session item P1_USER as input and uses data source 1 and list 1, which
    // SetUp names 'dir'. The same $2 fills auth_seq and the name, so seq 2 gives auth_name "row2".
    // The condition compares P1_USER with 'nobody-here', so a row with ITEM_EQUALS applies only to
    // that user name. With no condition type, the row always applies.
    void addRow(int seq, const std::string& type, const std::optional<std::string>& code,
                const std::optional<std::string>& conditionType = std::nullopt,
                const std::optional<std::string>& postLogin = std::nullopt, const std::string& outputs = "{}") {
        repository_->exec(
            "insert into app.t_authentications (id_page, auth_seq, auth_name, auth_code, auth_code_input, "
            "auth_code_type, post_login_func, input_params, output_params, id_source, auth_type, id_list, "
            "error_message, condition_type, condition_first, condition_second, named_binds) values "
            "($1, $2::int, 'row' || $2::text, $3, '{}', 'SQL', $4, '{P1_USER}', $5, 1, $6, 1, 'Wrong user name or password', "
            "$7, 'P1_USER', 'nobody-here', true)",
            {kPage, std::to_string(seq), code, postLogin, outputs, type, conditionType});
    }

    // Runs the sign-in of the login page in a request whose session holds `values`.
    struct Outcome {
        std::optional<Auth> row;
        std::string error;
    };
    // Each call builds a fresh request context with a new "nobody" session stored in the
    // repository, and puts `values` into that session. The data-source transactions are committed
    // with the session's raw values, and only then the repository. A core::Error is kept as its
    // text and leaves `row` empty, so callers check `error` first.
    Outcome signIn(const utils::TextMap& values, bool exclusive = false) {
        request::RequestContext ctx(std::make_shared<diag::Diagnostic>(std::chrono::system_clock::now(), repository_));
        ctx.openRepository(repository_);
        ctx.withDataSources(registry_);
        session::Session current = session::CreateSession("nobody", "CUSTOM", ctx.repo());
        for (const auto& [k, v] : values) current.Put(k, v);
        ctx.setSession(current);
        http::Request req;
        http::Response res;
        Outcome out;
        try {
            out.row = Authenticate(ctx, req, res, kPage, exclusive);
            ctx.txs().CommitAll(ctx.session().RawValues());
            ctx.repo().Commit();
        } catch (const core::Error& e) {
            out.error = e.what();
        }
        return out;
    }
    std::string stored(const session::Session& s, const std::string& name) {
        init::db::xtx::Tx tx(repository_);
        // A new transaction reads only what signIn committed.
        return session::GetSession(s.CookieValue, tx).Get(name);
    }
    std::string count(const std::string& sql) { return std::string(repository_->exec(sql).text(0, 0)); }
};

TEST_F(LoginTest, CustomSchemeSignsInAndRunsThePostLoginStatement) {
    // Row 1 is skipped because 'alice' is not 'nobody-here', so row 2 decides. Its post-login
    // statement returns three columns for the two outputs, and the extra column is not an error.
    // With demo_users holding only alice, FULL_NAME becomes 'Alice Doe' and ROLE becomes 'admin'.
    addRow(1, "CUSTOM", "select false", "ITEM_EQUALS");  // does not apply: P1_USER is not "nobody-here"
    addRow(2, "CUSTOM", kCheck, std::nullopt, "select full_name, 'admin', 'extra column' from demo_users",
           "{FULL_NAME,ROLE}");
    auto out = signIn({{"P1_USER", "alice"}, {"P1_PASS", "secret"}});
    ASSERT_EQ(out.error, "");
    ASSERT_TRUE(out.row);
    EXPECT_EQ(out.row->Name, "row2");
    ASSERT_TRUE(out.row->Success);
    ASSERT_TRUE(out.row->Session);
    EXPECT_EQ(out.row->Session->UserName, "alice");
    EXPECT_EQ(stored(*out.row->Session, "APP_USER"), "alice");
    EXPECT_EQ(stored(*out.row->Session, "FULL_NAME"), "Alice Doe");
    EXPECT_EQ(stored(*out.row->Session, "ROLE"), "admin");
}

TEST_F(LoginTest, RefusedOrUnboundSignInsMakeNoSession) {
    struct Case {
        const char* name;
        const char* code;
        utils::TextMap values;
    };
    // Three cases: a wrong password makes kCheck false, "select true" uses no bind at all, and the
    // third case binds an empty user name. Each must end with the row's error message and no
    // session.
    const Case cases[] = {
        {"wrong password", kCheck, {{"P1_USER", "alice"}, {"P1_PASS", "guess"}}},
        {"statement binds nothing", "select true", {{"P1_USER", "alice"}}},
        {"bound user name is empty", "select coalesce(:P1_USER, '') = ''", {{"P1_USER", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows are cleared for each case, so only that case's statement is consulted.
        repository_->exec("delete from app.t_authentications");
        addRow(1, "CUSTOM", c.code);
        // Counted before signIn, because signIn itself stores the "nobody" session; that is why
        // the expected count is before + 1.
        const std::string before = count("select count(*) from app.t_sessions");
        auto out = signIn(c.values);
        ASSERT_EQ(out.error, "");
        ASSERT_TRUE(out.row);
        EXPECT_FALSE(out.row->Success);
        EXPECT_FALSE(out.row->Session);
        EXPECT_EQ(out.row->ErrorMessage, "Wrong user name or password");
        // Only the request's own "nobody" session was added.
        EXPECT_EQ(count("select count(*) from app.t_sessions"), std::to_string(std::stoi(before) + 1));
    }
}

TEST_F(LoginTest, NoApplicableRowIsAnOrdinarySubmission) {
    // The only row carries an ITEM_EQUALS condition that 'alice' does not meet. No row applies, so
    // Authenticate returns an empty optional without an error.
    addRow(1, "CUSTOM", kCheck, "ITEM_EQUALS");
    auto out = signIn({{"P1_USER", "alice"}});
    EXPECT_EQ(out.error, "");
    EXPECT_FALSE(out.row);
}

TEST_F(LoginTest, ExclusiveSignInEndsTheUsersOtherSessions) {
    addRow(1, "CUSTOM", kCheck);
    auto first = signIn({{"P1_USER", "alice"}, {"P1_PASS", "secret"}});
    // The second sign-in is exclusive, so afterwards alice has one session, the second one, whose
    // APP_USER can still be read.
    auto second = signIn({{"P1_USER", "alice"}, {"P1_PASS", "secret"}}, true);
    ASSERT_TRUE(first.row && first.row->Session && second.row && second.row->Session);
    EXPECT_EQ(count("select count(*) from app.t_sessions where user_name = 'alice'"), "1");
    EXPECT_EQ(stored(*second.row->Session, "APP_USER"), "alice");
}

TEST_F(LoginTest, SchemesOfOtherTypesFailClearly) {
    struct Case {
        const char* type;
        const char* message;
    };
    // SAML is not handled at all. LDAP and OIDC look up a configuration named after list 1, 'dir',
    // which this fixture never creates; the expected texts end in a newline.
    const Case cases[] = {
        {"SAML", "Unsuported authenticator: SAML"},
        {"LDAP", "Error authenticating: ldap configuration with name = 'dir' not found\n"},
        {"OIDC", "Error authenticating: auth configuration with name = 'dir' and type = 'OIDC' not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        repository_->exec("delete from app.t_authentications");
        addRow(1, c.type, kCheck);
        EXPECT_EQ(signIn({{"P1_USER", "alice"}}).error, c.message);
    }
}

TEST_F(LoginTest, LoginProcessCopiesNamedColumns) {
    // A data-source transaction from the registry with no session values, with no full sign-in
    // around it.
    init::ds::Transactions txs(registry_);
    utils::TextMap values;
    auto tx = txs.GetTx(1, values);
    session::Session s;
    // Columns map to the names by position, and the third, unnamed column is ignored. The rows 'a'
    // then 'b' overwrite each other, so ONE is 'b' and TWO is 'b!'.
    ExecuteLoginProcess(*tx, s, "select v, v || '!' , 'x' from (values ('a'), ('b')) t(v)", {}, {"ONE", "TWO"});
    EXPECT_EQ(s.Get("ONE"), "b");  // the last row wins
    EXPECT_EQ(s.Get("TWO"), "b!");
    try {
        // One column against two names is rejected with the column count in the message.
        ExecuteLoginProcess(*tx, s, "select 1", {}, {"ONE", "TWO"});
        FAIL() << "ran";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "Query returned 1 arguments, while expecting 2");
    }
}

}  // namespace
}  // namespace lumo::auth
