// Whole pages rendered from repository rows.
#include "../page_parts/fixture.hpp"
#include "golden.hpp"
#include "init/db/pgds/connection.hpp"
#include "page/comp/page.hpp"
#include "page/page.hpp"

namespace lumo::page::comp {
namespace {

using ::testing::HasSubstr;

// Counts the statements a data source runs (transaction control aside).
class CountingConnection final : public init::db::sql::Connection {
public:
    // Both wrappers share the counter with the test, so statements from every connection the
    // wrapped driver opens add up in one place, and the test can read or reset the total from
    // outside.
    CountingConnection(std::unique_ptr<init::db::sql::Connection> inner, std::shared_ptr<int> count)
        : inner_(std::move(inner)), count_(std::move(count)) {}
    // Transaction control passes straight through and is not counted, so begin, commit and
    // rollback never change the pinned statement number.
    void begin() override { inner_->begin(); }
    void commit() override { inner_->commit(); }
    void rollback() override { inner_->rollback(); }
    // The count goes up before the call is delegated, so a statement that then throws is still
    // counted.
    std::unique_ptr<xsql::Rows> query(const std::string& sql, const xsql::BindValues& args) override {
        ++*count_;
        return inner_->query(sql, args);
    }
    int64_t exec(const std::string& sql, const xsql::BindValues& args) override {
        ++*count_;
        return inner_->exec(sql, args);
    }
    std::vector<init::db::sql::ColumnDescription> describe(const std::string& sql,
                                                           const xsql::BindValues& args) override {
        ++*count_;
        return inner_->describe(sql, args);
    }
    std::map<std::string, xsql::Value> executeBlock(const std::string& sql, const xsql::BindValues& args,
                                                    const std::vector<init::db::sql::OutParam>& outs) override {
        ++*count_;
        return inner_->executeBlock(sql, args, outs);
    }
    // Health checks are not statements and stay out of the count.
    bool ping(std::chrono::milliseconds limit) override { return inner_->ping(limit); }
    bool broken() const override { return inner_->broken(); }

private:
    std::unique_ptr<init::db::sql::Connection> inner_;
    std::shared_ptr<int> count_;
};

// Wraps each connection the inner driver hands out, so a data source built on this driver counts
// its statements without knowing about it.
class CountingDriver final : public init::db::sql::Driver {
public:
    CountingDriver(std::unique_ptr<init::db::sql::Driver> inner, std::shared_ptr<int> count)
        : inner_(std::move(inner)), count_(std::move(count)) {}
    std::unique_ptr<init::db::sql::Connection> connect() override {
        return std::make_unique<CountingConnection>(inner_->connect(), count_);
    }

private:
    std::unique_ptr<init::db::sql::Driver> inner_;
    std::shared_ptr<int> count_;
};

class PageTest : public testing::PageFixture {
protected:
    // Loads the authorization schemes, then the page rows from the golden SQL script, then the
    // session values of page 7's items that the golden JSON expects to see rendered.
    void givenGoldenPage() {
        givenSchemes();
        given(testing::readGolden("page.sql"));
        session().Put("P7_NAME", "Ann");
        session().Put("P7_SECRET", "s");
        session().Put("P7_PASS", "pw");
        session().Put("P7_COND", "c");
    }
    // Renders page kPageId through the current context and serialises it to JSON text, which the
    // tests compare with the golden file or search for substrings.
    std::string render() { return ToJson(RenderPage(ctx(), testing::kPageId)); }

    // Executions of the statements prepared on the request's repository connection.
    int64_t repositoryExecutions() {
        // pg_prepared_statements lists only the statements prepared in the current database
        // session, so this sums the executions on the request's repository connection alone;
        // coalesce gives 0 when nothing has been prepared yet.
        auto r = ctx().repo().exec(
            "select coalesce(sum(generic_plans + custom_plans), 0)::bigint from pg_prepared_statements");
        // Reads row 0, column 0 as text; std::stoll throws if the text is not a number.
        return std::stoll(std::string(r.text(0, 0)));
    }
};

TEST_F(PageTest, GoldenPage) {
    givenGoldenPage();
    EXPECT_TRUE(testing::matchesGolden(render(), "page.json"));
    // The hidden item of the form still got its default into the session.
    EXPECT_EQ(session().Get("P7_ID"), "42");
}

// In the debug trace a line starting with ">" opens a step and one starting with "<" closes it, so
// each substring pins both the text of the steps and their order; for example, the empty footer
// goes from "< Done reading" straight to "No regions to process".
TEST_F(PageTest, TraceOfAPage) {
    givenGoldenPage();
    ctx().diag().SetDebug("DEBUG");
    render();
    const std::string t = trace();
    EXPECT_THAT(t, HasSubstr("> Rendering navigation bar\n"));
    EXPECT_THAT(t, HasSubstr("< Rendering navigation menu\n> Page params rendering\n"));
    EXPECT_THAT(t, HasSubstr("> Top position rendering\n> Reading regions for page position: top\n< Done reading\n"
                             "> Filtering regions\nChecking condition for region: greeting\n"));
    EXPECT_THAT(t, HasSubstr("Checking condition for region: never\nCondition didn't pass\n"));
    // Pins that no condition check is traced for the region named broken.
    EXPECT_THAT(t, ::testing::Not(HasSubstr("Checking condition for region: broken")));
    EXPECT_THAT(t, HasSubstr("Rendering component WIZARD for region steps\n"));
    EXPECT_THAT(t, HasSubstr("> Rendering buttons for region: side\n"));
    EXPECT_THAT(t, HasSubstr("< Rendering region buttons for region: side\n"));
    EXPECT_THAT(t, HasSubstr("> Footer position rendering\n> Reading regions for page position: footer\n"
                             "< Done reading\nNo regions to process\n< Footer position rendering\n"));
    EXPECT_THAT(t, HasSubstr("> Dynamic actions\n"));
    EXPECT_THAT(t, HasSubstr("> Hidden items\n< Hidden items"));
}

// How many round trips a page costs. The number is pinned so that a change which
// adds statements to every page view shows up here and is made on purpose.
TEST_F(PageTest, StatementsOfTheGoldenPage) {
    // A request whose data source counts its statements.
    auto dataSourceStatements = std::make_shared<int>(0);
    // Replaces the Postgres driver factory, so a data source opened after this point gets its
    // connections wrapped; the lambda holds its own copy of the shared counter.
    init::db::sql::registerDriver(init::db::Driver::Postgres, [dataSourceStatements](const auto& config) {
        return std::make_unique<CountingDriver>(init::db::pgds::makeDriver(config), dataSourceStatements);
    });
    // The data source is the test's own database under the dialect name postgresql, so the page's
    // data-source statements run against the same rows as the repository.
    auto ds = db_->settings();
    ds.dbType = "postgresql";
    // A registry of its own, so only the context built below sees the counting data source.
    init::ds::Registry counted;
    init::ds::AddSource(*pool_, init::db::sql::Open(ds), "ds", ds.dbType, counted);
    // The session is copied before ctx_ is replaced and then handed to the new context, so its
    // values carry over.
    session::Session s = session();
    ctx_ = std::make_unique<request::RequestContext>(
        std::make_shared<diag::Diagnostic>(std::chrono::system_clock::now(), pool_));
    // The repository is opened first because page protection below is built from this context and
    // reads pages through it.
    ctx_->openRepository(pool_);
    ctx_->withDataSources(counted);
    ctx_->withAuthorizationCache();
    ctx_->setSession(s);
    ctx_->setPageProtection(page::RepositoryPages(*ctx_));
    givenGoldenPage();

    // Calling repositoryExecutions twice measures what one call costs; for example, readings of 10
    // and then 11 give idle = 1.
    const int64_t before = repositoryExecutions();
    const int64_t idle = repositoryExecutions() - before;  // the count's own statement
    *dataSourceStatements = 0;
    const int64_t start = repositoryExecutions();
    EXPECT_TRUE(testing::matchesGolden(render(), "page.json"));
    // With the example above, start = 11 and an after-reading of 48 give 48 - 11 - 1 = 36 render
    // statements.
    const int64_t repository = repositoryExecutions() - start - idle;
    // Printed so that a changed count shows the new numbers even when the expectations below fail.
    std::cout << "golden page: " << repository << " repository statements, " << *dataSourceStatements
              << " data-source statements\n";
    EXPECT_EQ(repository, 36);
    EXPECT_EQ(*dataSourceStatements, 6);
}

// The upsert sets these values whether or not the fixture has already inserted the keys; the
// static list gives the navigation something to show if the layout allowed it.
TEST_F(PageTest, BarePage) {
    // Settings for the navigation are there, but only a SIDEBAR page shows it; no
    // regions, actions, hidden items or values.
    given("insert into app.t_settings (key, value) values ('NAVIGATION_BAR', '1'), ('NAVIGATION_MENU', '1'), "
          "('CSS_FILES', '   ') on conflict (key) do update set value = excluded.value;"
          "insert into list.t_lists (id, list_type) values (1, 'STATIC');"
          "insert into list.t_list_entries (id_list, name) values (1, 'Home')");
    // Only a short fixed set of keys comes out, with null for the parts the page has none of.
    EXPECT_TRUE(testing::sameJson(render(), R"({"name":"Orders","layout":"STANDARD","appName":"Staff directory",
        "items":{},"cs":{},"navMenu":{"items":null},"navBar":{"items":null},"hidden":null,"homePage":null,
        "version":"1.0.0"})"));
}

// A HomePage holding JSON text is written into the output as an object, not as a quoted string.
TEST_F(PageTest, HomePageIsWrittenAsGiven) {
    Page p = RenderPage(ctx(), testing::kPageId);
    p.HomePage = R"({"link":"/content/2","type":"url","title":null,"width":null})";
    EXPECT_THAT(ToJson(p), HasSubstr(R"("homePage":{"link":"/content/2","type":"url","title":null,"width":null},)"));
}

TEST_F(PageTest, PageErrors) {
    givenSchemes();
    // The page id is quoted as a SQL literal for the update below.
    const std::string page = std::string("'") + testing::kPageId + "'";
    struct Case {
        const char* what;
        std::string rows;
        std::string error;
    } cases[] = {
        {"unknown type", "('r1', 'body', 1, 'Oops', 'SPREADSHEET', 6, false)", "Unknown region component type"},
        {"type not built yet", "('r1', 'body', 1, 'Grid', 'DATA_GRID', 6, false)",
         "Region component type DATA_GRID is not available in this server"},
        {"row over 12 columns", "('r1', 'body', 1, 'Wide', null, 8, false), ('r2', 'body', 2, 'Wider', null, 6, false)",
         "Component Wider cannot be rendered as the grid settings for this component are invalid"},
        {"child row over 12 columns",
         "('r1', 'top', 1, 'Outer', 'WRAPPER', 12, false), ('r2', 'top', 2, 'Inner', null, 13, false)",
         "Component Inner cannot be rendered as the grid settings for this component are invalid"},
        {"wizard without its row", "('r1', 'left', 1, 'Steps', 'WIZARD', 12, false)", "no rows in result set"},
    };
    for (const Case& c : cases) {
        // Each case empties the regions, inserts its rows for the page, and places r2 under r1
        // only when r1 is a WRAPPER. In the child case, Inner's span of 13 alone exceeds 12
        // columns; in the flat case, 8 + 6 = 14 share one row because r2 does not start a new one.
        given("delete from region.t_regions; insert into region.t_regions (static_id, position, seq, title, comp_type, "
              "col_span, start_new_row) values " + c.rows + ";"
              "update region.t_regions set id_page = " + page + ";"
              "update region.t_regions c set id_parent = p.id from region.t_regions p "
              "where c.static_id = 'r2' and p.static_id = 'r1' and p.comp_type = 'WRAPPER'");
        // errorOf yields the message of what the call threw; the case name labels a failure.
        EXPECT_EQ(errorOf([&] { render(); }), c.error) << c.what;
    }
    // An id with no page row fails with the database's no-rows message.
    EXPECT_EQ(errorOf([&] { RenderPage(ctx(), "00000000-0000-0000-0000-0000000000ff"); }), "no rows in result set");
}

TEST_F(PageTest, PageLookups) {
    givenSchemes();
    given("update page.t_pages set javascript_code = 'go()', inline_css = null where page_num = 7;"
          "insert into item.t_page_items (id_page, name, type) values ('" + std::string(testing::kPageId) +
          "', 'P7_B', 'HIDDEN'), ('" + testing::kPageId + "', 'P7_T', 'TEXT'), ('" + testing::kPageId +
          "', 'P7_A', 'HIDDEN')");
    // These lookups take a page number as text and go through the pool, not the request context.
    EXPECT_EQ(GetPageScript(*pool_, "7"), "go()");
    // Surrounding spaces still find page 7, and a null inline_css reads as an empty string.
    EXPECT_EQ(GetPageCSS(*pool_, " 7 "), "");
    EXPECT_EQ(errorOf([&] { GetPageScript(*pool_, "8"); }), "no rows in result set");
    // Text that is not a plain page number finds no page.
    EXPECT_EQ(errorOf([&] { GetPageCSS(*pool_, "7; drop table x"); }), "no rows in result set");
    // Only HIDDEN items are returned, in insertion order: P7_B before P7_A, not sorted.
    EXPECT_EQ(GetHidden(ctx(), testing::kPageId), (std::vector<std::string>{"P7_B", "P7_A"}));

    ctx().diag().SetDebug("DEBUG");
    // With no id_auth on the page, the check only traces that nothing is required.
    CheckAuthorization(ctx(), testing::kPageId);
    EXPECT_THAT(trace(), HasSubstr("No autorization requried"));
    // Scheme 2 from givenSchemes lets the check pass without an error; scheme 1 fails, and its
    // error_message becomes the text of the thrown error.
    given("update app.t_authorization_schemes set error_message = 'Only managers' where id = 1;"
          "update page.t_pages set id_auth = 2 where page_num = 7");
    CheckAuthorization(ctx(), testing::kPageId);
    given("update page.t_pages set id_auth = 1 where page_num = 7");
    EXPECT_EQ(errorOf([&] { CheckAuthorization(ctx(), testing::kPageId); }), "Only managers");
}

}  // namespace
}  // namespace lumo::page::comp
