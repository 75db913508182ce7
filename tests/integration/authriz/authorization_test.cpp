// Authorization schemes and their caches on a real repository. The repository (a fresh
// database from the template) also serves as the `postgresql` data source the schemes
// run on, so a scheme can count its own evaluations with a sequence: nextval is not
// undone by a rollback and is seen at once from outside the request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "authriz/is_authorized.hpp"
#include "authriz/session_cache.hpp"
#include "core/error.hpp"
#include "init/db/pg/transaction.hpp"
#include "init/db/pgds/connection.hpp"
#include "init/db/repository.hpp"
#include "init/db/sql/open.hpp"
#include "peers.hpp"

namespace lumo::authriz {
namespace {

// Counts its evaluations and is true.
constexpr const char* kCountingTrue = "nextval('authz_calls') > 0";
// Counts its evaluations and is false.
constexpr const char* kCountingFalse = "nextval('authz_calls') < 0";

// One request's context, as the request frame builds it.
struct Request {
    // Follows the request frame's order: diagnostics with the trace level, then the repository
    // transaction, the data sources, the per-request authorization cache only when withPageCache
    // is set, and the session last. Tests pass withPageCache false to model actions and downloads.
    Request(const std::shared_ptr<init::db::pg::Pool>& pool, const init::ds::Registry& sources,
            const session::Session& session, bool withPageCache, const char* traceLevel = "")
        : ctx(std::make_shared<diag::Diagnostic>(std::chrono::system_clock::now(), pool)) {
        ctx.diag().SetDebug(traceLevel);
        ctx.openRepository(pool);
        ctx.withDataSources(sources);
        if (withPageCache) ctx.withAuthorizationCache();
        ctx.setSession(session);
    }

    request::RequestContext ctx;
};

class AuthorizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMO_REQUIRE_POSTGRES();
        // The driver is registered before Open(ds) is called with dbType "postgresql" on the same
        // settings.
        init::db::sql::registerDriver(init::db::Driver::Postgres, init::db::pgds::makeDriver);
        db_ = std::make_unique<testing::TestDatabase>();
        pool_ = init::db::OpenXDB(db_->settings());
        // The sequence counts scheme evaluations. Data source row 1 is what every addScheme
        // id_source refers to.
        db_->exec("create sequence authz_calls; insert into app.t_data_sources (id, source_name) values (1, 'ds')");
        auto ds = db_->settings();
        ds.dbType = "postgresql";
        init::ds::AddSource(*pool_, init::db::sql::Open(ds), "ds", ds.dbType, registry_);
        // The session is committed to the repository, so the app.t_session_authz rows can refer to
        // its ID.
        session_ = createSession("alice");
    }
    void TearDown() override {
        // pool_ is still null when LUMO_REQUIRE_POSTGRES skipped the test before SetUp opened it.
        if (pool_) pool_->stop();
    }

    session::Session createSession(const std::string& user) {
        init::db::xtx::Tx tx(pool_);
        session::Session s = session::CreateSession(user, "CUSTOM", tx);
        s.Commit(tx);
        tx.Commit();
        return s;
    }
    // Every scheme starts with no inputs ('{}') and positional binds. An empty optional type,
    // caching or message becomes NULL in the row.
    void addScheme(int64_t id, const std::optional<std::string>& type, const std::string& source,
                   const std::optional<std::string>& caching, const std::optional<std::string>& message = {}) {
        pool_->exec(
            "insert into app.t_authorization_schemes (id, source, input, error_message, id_source, caching, "
            "schema_type, named_binds) values ($1, $2, '{}', $3, 1, $4, $5, false)",
            {std::to_string(id), source, message, caching, type});
    }
    std::unique_ptr<Request> request(bool withPageCache = true, const char* traceLevel = "") {
        return std::make_unique<Request>(pool_, registry_, session_, withPageCache, traceLevel);
    }
    std::string query(const std::string& sql) {
        auto r = pool_->exec(sql);
        return r.rows() == 0 || r.isNull(0, 0) ? "" : std::string(r.text(0, 0));
    }
    int evaluations() {
        // Before the first nextval, is_called is false while last_value already reads 1, so the
        // CASE reports 0. After one nextval, is_called is true and the result is 1.
        return std::stoi(query("select case when is_called then last_value else 0 end from authz_calls"));
    }
    // The session's cached rows as "scheme:type:id=result", ordered.
    std::string storedRows(init::db::xtx::Tx& repo) {
        // A NULL type or id is shown as 'NULL', and coalesce turns "no rows" (a NULL string_agg)
        // into "".
        auto r = repo.exec(
            "select coalesce(string_agg(id_authz || ':' || coalesce(cmp_type, 'NULL') || ':' || coalesce(cmp_id, "
            "'NULL') || '=' || result, ' ' order by id_authz, cmp_type, cmp_id), '') "
            "from app.t_session_authz where id_session = $1",
            {std::to_string(session_.ID)});
        return std::string(r.text(0, 0));
    }

    std::unique_ptr<testing::TestDatabase> db_;
    std::shared_ptr<init::db::pg::Pool> pool_;
    init::ds::Registry registry_;
    session::Session session_;
};

TEST_F(AuthorizationTest, NoSchemeIsAuthorizedWithoutTouchingTheRepository) {
    auto req = request();
    // Closing the repository transaction proves that a scheme id of nullopt needs no query.
    req->ctx.repo().Commit();  // any repository statement would now fail with "tx is closed"
    const Authorization a = IsAuthorized(req->ctx, std::nullopt, Component{"BUTTON", "1"});
    EXPECT_TRUE(a.authorized);
    EXPECT_EQ(a.errorMessage, std::nullopt);
}

TEST_F(AuthorizationTest, OncePerSessionIsEvaluatedOnceAndStoredForTheSession) {
    addScheme(17, "SQL_EXPRESSION", kCountingTrue, "ONCE_PER_SESSION", "No access");
    {
        auto req = request();
        const Authorization first = IsAuthorized(req->ctx, 17, Component{"BUTTON", "b1"});
        EXPECT_TRUE(first.authorized);
        // The scheme's message is returned even though access is granted.
        EXPECT_EQ(first.errorMessage, "No access");
        EXPECT_EQ(evaluations(), 1);
        // Stored session-wide, whatever component asked.
        EXPECT_EQ(storedRows(req->ctx.repo()), "17:g:0=true");
        // ONCE_PER_SESSION results are not placed in the page cache.
        EXPECT_EQ(req->ctx.authorizationCache()->size(), 0u);

        // Another component in the same request: answered by the stored row.
        EXPECT_TRUE(IsAuthorized(req->ctx, 17, Component{"REGION", "r9"}).authorized);
        EXPECT_TRUE(IsAuthorized(req->ctx, 17).authorized);
        EXPECT_EQ(evaluations(), 1);
        req->ctx.repo().Commit();
    }
    // A later request of the session keeps the first answer, even after the scheme has
    // changed to one that would refuse.
    pool_->exec("update app.t_authorization_schemes set source = $1 where id = 17", {std::string(kCountingFalse)});
    {
        auto req = request(false);
        EXPECT_TRUE(IsAuthorized(req->ctx, 17, Component{"ITEM", "i1"}).authorized);
        EXPECT_EQ(evaluations(), 1);
    }
    // Another session has a cache of its own.
    session::Session other = createSession("bob");
    {
        Request req(pool_, registry_, other, true);
        // bob has no cached row, so the changed scheme is evaluated (count 2) and refuses.
        EXPECT_FALSE(IsAuthorized(req.ctx, 17).authorized);
        EXPECT_EQ(evaluations(), 2);
    }
    // The cached rows go with their session.
    init::db::xtx::Tx tx(pool_);
    // Deleting the session must also remove its cached authorization rows.
    session_.Delete(tx);
    tx.Commit();
    EXPECT_EQ(query("select count(*) from app.t_session_authz where id_session = " + std::to_string(session_.ID)), "0");
}

TEST_F(AuthorizationTest, OncePerComponentIsStoredPerComponent) {
    addScheme(5, "SQL_EXPRESSION", kCountingTrue, "ONCE_PER_COMP");
    auto req = request();
    // Two buttons that share the scheme are evaluated and stored separately.
    EXPECT_TRUE(IsAuthorized(req->ctx, 5, Component{"BUTTON", "11"}).authorized);
    EXPECT_TRUE(IsAuthorized(req->ctx, 5, Component{"BUTTON", "12"}).authorized);
    EXPECT_EQ(evaluations(), 2);
    EXPECT_TRUE(IsAuthorized(req->ctx, 5, Component{"BUTTON", "11"}).authorized);
    EXPECT_EQ(evaluations(), 2);
    // A caller that names no component gets the session-wide slot.
    EXPECT_TRUE(IsAuthorized(req->ctx, 5).authorized);
    EXPECT_EQ(evaluations(), 3);
    // An empty component type is stored as NULL and still found again.
    EXPECT_TRUE(IsAuthorized(req->ctx, 5, Component{"", "77"}).authorized);
    EXPECT_TRUE(IsAuthorized(req->ctx, 5, Component{"", "77"}).authorized);
    EXPECT_EQ(evaluations(), 4);
    // In load's keys the scheme id, type and id are joined without a separator: 5 + "BUTTON" +
    // "11" gives "5BUTTON11", and the NULL type adds nothing, so it gives "577".
    EXPECT_EQ(storedRows(req->ctx.repo()), "5:BUTTON:11=true 5:BUTTON:12=true 5:g:0=true 5:NULL:77=true");
    EXPECT_EQ(load(session_.ID, req->ctx.repo()),
              (CachedResults{{"5BUTTON11", true}, {"5BUTTON12", true}, {"5g0", true}, {"577", true}}));
}

TEST_F(AuthorizationTest, OncePerPageLivesForOneRequest) {
    // Five regions share one evaluation stored under the session-wide key "8g0", and nothing
    // reaches the repository.
    addScheme(8, "SQL_EXPRESSION", kCountingFalse, "ONCE_PER_PAGE", "Hidden");
    {
        auto req = request();
        for (int region = 0; region < 5; ++region) {
            const Authorization a = IsAuthorized(req->ctx, 8, Component{"REGION", std::to_string(region)});
            EXPECT_FALSE(a.authorized);
            EXPECT_EQ(a.errorMessage, "Hidden");
        }
        EXPECT_EQ(evaluations(), 1);
        EXPECT_EQ(req->ctx.authorizationCache()->find("8g0"), std::optional<bool>(false));
        EXPECT_EQ(storedRows(req->ctx.repo()), "");
    }
    {
        // A new request has a new page cache, so the scheme is evaluated again.
        auto next = request();
        EXPECT_FALSE(IsAuthorized(next->ctx, 8, Component{"REGION", "0"}).authorized);
        EXPECT_EQ(evaluations(), 2);
    }
    // A request without a page cache (an action, a download) evaluates every time.
    auto action = request(false);
    EXPECT_FALSE(IsAuthorized(action->ctx, 8).authorized);
    EXPECT_FALSE(IsAuthorized(action->ctx, 8).authorized);
    EXPECT_EQ(evaluations(), 4);
}

TEST_F(AuthorizationTest, UncachedSchemesAreEvaluatedEveryTime) {
    addScheme(3, "SQL_EXPRESSION", kCountingTrue, std::nullopt);
    // Lowercase "once_per_session" is treated as no caching at all.
    addScheme(4, "SQL_EXPRESSION", kCountingTrue, "once_per_session");  // not a mode: case matters
    auto req = request();
    for (int64_t id : {3, 3, 4, 4}) EXPECT_TRUE(IsAuthorized(req->ctx, id, Component{"ITEM", "1"}).authorized);
    EXPECT_EQ(evaluations(), 4);
    EXPECT_EQ(storedRows(req->ctx.repo()), "");
    EXPECT_EQ(req->ctx.authorizationCache()->size(), 0u);
}

TEST_F(AuthorizationTest, SchemesEvaluateAnyConditionTypeOverTheSessionValues) {
    // Three schemes are checked for alice and then for the anonymous "nobody" session.
    // USER_IS_NOT_PUBLIC needs no source. Scheme 2 binds APP_USER by position through its input
    // list, and scheme 3 binds it by name. For alice, EXISTS finds the row and NOT_EXISTS refuses;
    // for "nobody", every result flips.
    addScheme(1, "USER_IS_NOT_PUBLIC", "", std::nullopt);
    addScheme(2, "EXISTS", "select 1 where $1 = 'alice'", std::nullopt);
    pool_->exec("update app.t_authorization_schemes set input = '{APP_USER}' where id = 2");
    addScheme(3, "NOT_EXISTS", "select 1 where :APP_USER = 'alice'", std::nullopt);
    pool_->exec("update app.t_authorization_schemes set named_binds = true where id = 3");
    auto req = request();
    EXPECT_TRUE(IsAuthorized(req->ctx, 1).authorized);
    EXPECT_TRUE(IsAuthorized(req->ctx, 2).authorized);
    EXPECT_FALSE(IsAuthorized(req->ctx, 3).authorized);

    session::Session visitor = createSession("nobody");
    Request anonymous(pool_, registry_, visitor, true);
    EXPECT_FALSE(IsAuthorized(anonymous.ctx, 1).authorized);
    EXPECT_FALSE(IsAuthorized(anonymous.ctx, 2).authorized);
    EXPECT_TRUE(IsAuthorized(anonymous.ctx, 3).authorized);
}

TEST_F(AuthorizationTest, SchemesWithoutAKnownTypeRefuseWithAnErrorTrace) {
    struct Case {
        int64_t id;
        std::optional<std::string> type;
        std::string trace;
    };
    // A NULL type and an empty type both count as "no type". Type names are case-sensitive, so
    // "exists" is unknown.
    const std::vector<Case> cases = {
        {21, std::nullopt, "Authorization scheme 21 refused: it has no type"},
        {22, "", "Authorization scheme 22 refused: it has no type"},
        {23, "exists", "Authorization scheme 23 refused: unknown type \"exists\""},
        {24, "ALLOW_ALL", "Authorization scheme 24 refused: unknown type \"ALLOW_ALL\""},
    };
    for (const auto& c : cases) addScheme(c.id, c.type, kCountingTrue, "ONCE_PER_SESSION", "Denied");

    // At trace level ERROR, each refusal writes one line to debug.t_log.
    auto req = request(true, "ERROR");
    for (const auto& c : cases) {
        const Authorization a = IsAuthorized(req->ctx, c.id, Component{"PAGE", "1"});
        EXPECT_FALSE(a.authorized) << c.id;
        EXPECT_EQ(a.errorMessage, "Denied") << c.id;
        // flush must finish before the count, because the writes happen in the background.
        ASSERT_TRUE(req->ctx.diag().flush());  // trace lines are written in the background
        EXPECT_EQ(query("select count(*) from debug.t_log where message = '" + c.trace + "'"), "1") << c.trace;
    }
    // Nothing was evaluated and nothing cached.
    EXPECT_EQ(evaluations(), 0);
    EXPECT_EQ(storedRows(req->ctx.repo()), "");

    // Without a trace level the refusal stands but writes nothing.
    auto quiet = request();
    EXPECT_FALSE(IsAuthorized(quiet->ctx, 24).authorized);
    // Still the four lines from the first request; the quiet request added none.
    EXPECT_EQ(query("select count(*) from debug.t_log"), "4");
}

TEST_F(AuthorizationTest, BrokenSchemeRefusesEvenWhenAnAnswerWasCached) {
    addScheme(30, "SQL_EXPRESSION", kCountingTrue, "ONCE_PER_SESSION");
    auto req = request();
    EXPECT_TRUE(IsAuthorized(req->ctx, 30).authorized);
    // With the type now unknown, the refusal wins over the true answer already stored for the
    // session.
    pool_->exec("update app.t_authorization_schemes set schema_type = 'sql_expression' where id = 30");
    EXPECT_FALSE(IsAuthorized(req->ctx, 30).authorized);
}

TEST_F(AuthorizationTest, FailuresReachTheCallerAndAreNotCached) {
    auto req = request();
    // A scheme id with no row propagates NoRowsError.
    EXPECT_THROW(IsAuthorized(req->ctx, 404), core::NoRowsError);

    // An SQL error in the source reaches the caller, and the page cache stays empty.
    addScheme(40, "SQL_EXPRESSION", "(select flag from no_such_table)", "ONCE_PER_PAGE");
    try {
        IsAuthorized(req->ctx, 40);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("no_such_table"));
    }
    EXPECT_EQ(req->ctx.authorizationCache()->size(), 0u);

    // An EXISTS scheme with a NULL source throws its own message and stores nothing for the
    // session.
    addScheme(41, "EXISTS", "", "ONCE_PER_SESSION");
    pool_->exec("update app.t_authorization_schemes set source = null where id = 41");
    auto next = request();
    try {
        IsAuthorized(next->ctx, 41);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "Отсутствует выражение для условия");
    }
    EXPECT_EQ(storedRows(next->ctx.repo()), "");
}

}  // namespace
}  // namespace lumo::authriz
