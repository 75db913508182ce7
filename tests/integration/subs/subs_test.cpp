// Page properties and link signing on a real repository.
#include <gtest/gtest.h>

#include <chrono>

#include "core/error.hpp"
#include "diag/diagnostic.hpp"
#include "init/db/repository.hpp"
#include "init/db/xtx/tx.hpp"
#include "page/props.hpp"
#include "page/protection.hpp"
#include "peers.hpp"
#include "service/session_check.hpp"
#include "subs/prepare_url.hpp"
#include "subs/substitute.hpp"

namespace lumo {
namespace {

using init::db::xtx::Tx;
using service::ProtectionMode;

// Each test gets its own database from the repository template with three page rows. Page 11 has
// every property set and is protected. Page 12 is unprotected with a null is_public. Page 14 has a
// null name and a null protection.
class RepositoryLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The guard skips or fails before any database is created, so the other steps never run
        // without the PostgreSQL peer.
        LUMO_REQUIRE_POSTGRES();
        db_ = std::make_unique<testing::TestDatabase>();
        db_->exec(
            "insert into page.t_pages (page_name, page_num, page_mode, is_public, page_protection) values"
            " ('Orders', 11, 'SIDEBAR', true, true),"
            " ('Open', 12, 'STANDARD', null, false),"
            " (null, 14, 'MODAL', false, null)");
        // The pool opens on the fresh database, so the repository reads the rows inserted above.
        pool_ = init::db::OpenXDB(db_->settings());
        ctx_ = std::make_unique<request::RequestContext>(
            std::make_shared<diag::Diagnostic>(std::chrono::system_clock::now(), pool_));
        ctx_->openRepository(pool_);
        session::Session s;
        // check() passes this session salt to the protection check. Links signed during a test are
        // verified against the same salt.
        s.Salt = "0123456789abcdef0123456789abcdef";
        ctx_->setSession(s);
        // Protection is read from the repository rows, so page 11 counts as protected and page 12
        // does not.
        ctx_->setPageProtection(page::RepositoryPages(*ctx_));
    }
    // Returns the first column of the first row as text. It gives an empty string when there is no
    // row or the value is SQL null.
    std::string query(const std::string& sql) {
        auto r = pool_->exec(sql);
        return r.rows() == 0 || r.isNull(0, 0) ? "" : std::string(r.text(0, 0));
    }
    // Turns the protection check into text: "ok" when it does not throw, otherwise the error
    // message. The page defaults to "11".
    std::string check(const std::string& rawQuery, ProtectionMode mode, const std::string& page = "11") {
        try {
            service::checkProtectedPage(rawQuery, mode, page, ctx_->session().Salt);
            return "ok";
        } catch (const core::Error& e) {
            return e.what();
        }
    }
    std::unique_ptr<testing::TestDatabase> db_;
    std::shared_ptr<init::db::pg::Pool> pool_;
    std::unique_ptr<request::RequestContext> ctx_;
};

// Returns everything after the first '?'. Without a '?', npos + 1 wraps to 0 and the whole string
// comes back.
std::string queryOf(const std::string& url) { return url.substr(url.find('?') + 1); }

TEST_F(RepositoryLinksTest, PagePropertiesAreReadByNumber) {
    ctx_->diag().SetDebug("DEBUG");
    auto p = page::GetPropsByNum(ctx_->diag(), "11", ctx_->repo());
    EXPECT_EQ(p.PageID, query("select id::text from page.t_pages where page_num = 11"));
    EXPECT_EQ(p.PageName, std::optional<std::string>("Orders"));
    EXPECT_EQ(p.PageNumber, std::optional<int32_t>(11));
    EXPECT_EQ(p.IsPublic, std::optional<bool>(true));
    EXPECT_EQ(p.PageProt, std::optional<bool>(true));
    EXPECT_EQ(p.PageMode, "SIDEBAR");

    // The number is passed with spaces around it and still finds row 14.
    auto unset = page::GetPropsByNum(ctx_->diag(), " 14 ", ctx_->repo());
    EXPECT_EQ(unset.PageName, std::nullopt);
    // SQL nulls come back as nullopt, while an explicit false is kept as false.
    EXPECT_EQ(unset.IsPublic, std::optional<bool>(false));
    EXPECT_EQ(unset.PageProt, std::nullopt);
    EXPECT_EQ(unset.PageMode, "MODAL");
    ASSERT_TRUE(ctx_->diag().flush());  // trace lines are written in the background
    // The DEBUG level set at the start is what makes this trace row appear. The count of 1 shows
    // the lookup of page 11 wrote this text once.
    EXPECT_EQ(query("select count(*) from debug.t_log where message = "
                    "'Getting page parameters for requested page: 11'"),
              "1");
}

TEST_F(RepositoryLinksTest, MissingPagesAreNoRowsAndLeaveTheTransactionUsable) {
    // Each case must end in NoRowsError: an unknown number, text, a value beyond PageNumber's
    // int32_t range, empty text and a decimal.
    for (const char* num : {"99", "abc", "99999999999", "", "1.5"}) {
        EXPECT_THROW(page::GetPropsByNum(ctx_->diag(), num, ctx_->repo()), core::NoRowsError) << num;
    }
    // After those failures the repository still serves PrepareURL and a plain query. A link to a
    // non-numeric page comes back unchanged.
    EXPECT_EQ(subs::PrepareURL(*ctx_, "/content/1x?a", subs::LinkKind::LINK), "/content/1x?a");
    EXPECT_NO_THROW(ctx_->repo().exec("select 1"));
}

TEST_F(RepositoryLinksTest, LinksToProtectedPagesPassTheCheckOnlyUnchanged) {
    // P1_ID is the session item that &P1_ID. expands to in both links.
    ctx_->session().Put("P1_ID", "5");
    const std::string page = R"(<a href="/content/11?P11_ID=&P1_ID.&P11_MODE=edit">a</a> )"
                             R"(<a href="/content/12?P12_ID=&P1_ID.">b</a>)";
    const std::string html = subs::Substitute(*ctx_, page, subs::Mode::HTML);
    const auto protectedEnd = html.find("\">a</a>");
    ASSERT_NE(protectedEnd, std::string::npos) << html;
    // Offset 9 is just past `<a href="`, so protectedLink is the full href of the page 11 link.
    const std::string protectedLink = html.substr(9, protectedEnd - 9);
    // Only the link to protected page 11 gains a cs= checksum. The page 12 link is substituted but
    // left unsigned.
    EXPECT_NE(protectedLink.find("&cs="), std::string::npos) << html;
    EXPECT_NE(html.find(R"(<a href="/content/12?P12_ID=5">b</a>)"), std::string::npos) << html;

    const std::string q = queryOf(protectedLink);
    EXPECT_EQ(check(q, ProtectionMode::SHOW), "ok");
    // Extra page and debug parameters placed before the signed ones still pass the check.
    EXPECT_EQ(check("page=11&debug=INFO&" + q, ProtectionMode::SHOW), "ok");
    std::string changed = q;
    // "P11_ID=5" is 8 characters, so only its value changes. Either a changed value or checking
    // against page 12 must fail.
    changed.replace(changed.find("P11_ID=5"), 8, "P11_ID=6");
    EXPECT_EQ(check(changed, ProtectionMode::SHOW), "wrong checksum provided");
    EXPECT_EQ(check(q, ProtectionMode::SHOW, "12"), "wrong checksum provided");
}

TEST_F(RepositoryLinksTest, DownloadLinksOfProtectedPagesAreSigned) {
    // signedLink says whether PrepareURL must add a checksum. Only the page 11 download is signed;
    // page 12 (unprotected), page 99 (no row) and a URL without a page come back unchanged.
    struct Case {
        std::string url;
        bool signedLink;
    } cases[] = {
        {"/lumo/download?page=11&region=r1&id=3", true},
        {"/lumo/download?page=12&region=r1&id=3", false},
        {"/lumo/download?page=99&region=r1", false},
        {"/lumo/download?region=r1", false},
    };
    for (const auto& c : cases) {
        const std::string out = subs::PrepareURL(*ctx_, c.url, subs::LinkKind::DOWNLOAD);
        if (!c.signedLink) {
            EXPECT_EQ(out, c.url);
            continue;
        }
        const std::string q = queryOf(out);
        EXPECT_EQ(check(q, ProtectionMode::DOWNLOAD), "ok") << out;
        std::string otherRow = q;
        // "id=3" is 4 characters. Pointing the link at another row must break the checksum, so a
        // download link stays bound to its row.
        otherRow.replace(otherRow.find("id=3"), 4, "id=4");
        EXPECT_EQ(check(otherRow, ProtectionMode::DOWNLOAD), "wrong checksum provided") << out;
    }
}

TEST_F(RepositoryLinksTest, RowLinksAreSignedWithTheRowsValues) {
    const std::vector<std::string> names = {"ID", "TITLE"};
    // The TITLE value looks like a session reference. It must be URL-encoded as %26SESSION. and
    // never expanded to the session value.
    const std::vector<xsql::Value> row = {int64_t(42), "&SESSION."};
    ctx_->session().Put("SESSION", "cookie-value");
    const std::string href = subs::SubstituteRow(*ctx_, "/content/11?P11_ID=#ID#&P11_T=#TITLE#",
                                                 subs::columnsByPosition(names, row), subs::Mode::HREF);
    EXPECT_EQ(href.find("cookie-value"), std::string::npos) << href;
    // rfind at position 0 tests that href starts with this prefix, with cs= following the row
    // values.
    EXPECT_EQ(href.rfind("/content/11?P11_ID=42&P11_T=%26SESSION.&cs=", 0), 0u) << href;
    EXPECT_EQ(check(queryOf(href), ProtectionMode::SHOW), "ok") << href;
}

}  // namespace
}  // namespace lumo
