// Choosing a branch and classifying its target on a real repository.
#include <gtest/gtest.h>

#include "branch/branch.hpp"
#include "core/error.hpp"
#include "fixture.hpp"
#include "service/session_check.hpp"

namespace lumo::branch {
namespace {

using testing::kPageId;

class BranchTest : public testing::PageEngineTest {
protected:
    // The method returns early when the base setup skipped the test. Page 3 is protected, and
    // pages 4 and 5 are modal, with only page 4 carrying a width. Scheme 7, of type NEVER, refuses
    // every branch that uses it.
    void SetUp() override {
        PageEngineTest::SetUp();
        if (IsSkipped()) return;
        db_->exec(
            "insert into page.t_pages (page_name, page_num, page_mode, page_protection, modal_width) values"
            " ('Home', 2, 'STANDARD', false, null),"
            " ('Order', 3, 'STANDARD', true, null),"
            " ('Edit order', 4, 'MODAL', false, 640),"
            " ('Pick', 5, 'MODAL', false, null);"
            "insert into app.t_authorization_schemes (id, source, schema_type) values (7, null, 'NEVER')");
    }
    // Branch rows of page 10: (point, request, seq, type, action, condition_type, id_auth).
    void branches(const std::string& rows) {
        // Each row gives the seven listed columns, and the select adds the page id in front and
        // source 1 at the end. The first row carries the casts that give the untyped values their
        // column types.
        db_->exec(std::string("insert into page.t_page_branches (id_page, branch_point, request_name, branch_seq, "
                              "branch_type, branch_action, condition_type, id_auth, id_source) "
                              "select '") +
                  kPageId + "', *, 1 from (values " + rows + ") v");
    }
    // No branch prints as none, so every case compares as text.
    std::string json(const std::optional<Branch>& b) { return b ? b->toJson() : "none"; }
};

TEST_F(BranchTest, FirstApplicableBranchBySequence) {
    branches(
        "('PROCESS', null::text, 30, 'REDIRECT_URL', 'https://example.org/thirty', null::text, null::bigint),"
        "('PROCESS', null, 20, 'REDIRECT_URL', 'https://example.org/twenty', null, null),"
        "('PROCESS', null, 10, 'REDIRECT_URL', 'https://example.org/refused', null, 7),"
        "('PROCESS', null, 5, 'REDIRECT_URL', 'https://example.org/false', 'NEVER', null),"
        "('PROCESS', 'DELETE', 1, 'REDIRECT_URL', 'https://example.org/delete', null, null),"
        "('SHOW', null, 1, 'REDIRECT_URL', 'https://example.org/show', null, null)");
    struct Case {
        const char* point;
        const char* request;
        std::string expected;
    };
    // The lowest applicable seq wins. Seq 5 fails its condition and seq 10 is refused, so 20 wins
    // and 30 is never reached. A row with a null request applies to any request, while seq 1
    // applies only to DELETE. SHOW rows answer only the SHOW point.
    const Case cases[] = {
        {"PROCESS", "", R"({"link":"https://example.org/twenty","type":"url","width":null})"},
        {"PROCESS", "SAVE", R"({"link":"https://example.org/twenty","type":"url","width":null})"},
        {"PROCESS", "DELETE", R"({"link":"https://example.org/delete","type":"url","width":null})"},
        {"SHOW", "", R"({"link":"https://example.org/show","type":"url","width":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + c.request);
        auto ctx = request({{"REQUEST", c.request}});
        EXPECT_EQ(json(GetBranch(*ctx, c.point)), c.expected);
    }
    // What remains are the refused row, the false row and the DELETE-only row, and none of them
    // fits a request without REQUEST.
    db_->exec("delete from page.t_page_branches where branch_seq in (20, 30)");
    auto ctx = request();
    EXPECT_EQ(GetBranch(*ctx, kProcess), std::nullopt);
}

TEST_F(BranchTest, Targets) {
    // Page 2 becomes the home page, which is used when the item is empty.
    db_->exec("update app.t_settings set value = '2' where key = 'HOME_PAGE'");
    struct Case {
        const char* name;
        std::string type, action;
        const char* input;  // the query's bind names
        utils::TextMap values;
        std::string expected;  // the JSON, or the error's text
    };
    // PAGE_BY_ITEM builds /content/N from the item's value. A modal page adds its page_name as
    // title and its modal_width as width. A leading '#' is dropped, and an unknown page number
    // still counts as a page, while a path without a number stays a url. FUNCTION_RETURNING_URL
    // binds the action_input values to $1 and needs exactly one column and one row.
    const Case cases[] = {
        {"page by item", "PAGE_BY_ITEM", "P10_NEXT", "{}", {{"P10_NEXT", "3"}},
         R"({"link":"/content/3","type":"page","width":null})"},
        {"page by an empty item: the home page", "PAGE_BY_ITEM", "P10_NEXT", "{}", {},
         R"({"link":"/content/2","type":"page","width":null})"},
        {"modal page with a width", "REDIRECT_URL", "/content/4?id=1", "{}", {},
         R"({"link":"/content/4?id=1","type":"modal","title":"Edit order","width":640})"},
        {"modal page without a width", "PAGE_BY_ITEM", "P10_NEXT", "{}", {{"P10_NEXT", "5"}},
         R"({"link":"/content/5","type":"modal","title":"Pick","width":null})"},
        {"page that does not exist", "REDIRECT_URL", "#/content/99", "{}", {},
         R"({"link":"/content/99","type":"page","width":null})"},
        {"internal prefix without a number", "REDIRECT_URL", "/content/x", "{}", {},
         R"({"link":"/content/x","type":"url","width":null})"},
        {"query returning the link", "FUNCTION_RETURNING_URL", "select '/content/' || $1 || '?from=10'",
         "{P10_NEXT}", {{"P10_NEXT", "4"}}, R"({"link":"/content/4?from=10","type":"modal","title":"Edit order","width":640})"},
        {"query returning two columns", "FUNCTION_RETURNING_URL", "select 'a', 'b'", "{}", {},
         "Branch query returned 2 fields, while expecting 1"},
        {"query returning no row", "FUNCTION_RETURNING_URL", "select 'a' where false", "{}", {}, "no rows in result set"},
        {"unknown type", "GO_SOMEWHERE", "x", "{}", {}, "Unrecognized branch type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a single branch row.
        db_->exec("delete from page.t_page_branches");
        // The $$ quotes let actions keep their single quotes unescaped.
        db_->exec(std::string("insert into page.t_page_branches (id_page, branch_point, branch_seq, branch_type, "
                              "branch_action, action_input, id_source) values ('") +
                  kPageId + "', 'PROCESS', 1, '" + c.type + "', $$" + c.action + "$$, '" + c.input + "', 1)");
        auto ctx = request(c.values);
        std::string got;
        // Errors are caught so their text lands in the same expected field as the JSON.
        try {
            got = json(GetBranch(*ctx, kProcess));
        } catch (const core::Error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(BranchTest, RedirectToAProtectedPageIsSigned) {
    db_->exec(std::string("insert into page.t_page_branches (id_page, branch_point, branch_seq, branch_type, "
                          "branch_action, id_source) values ('") +
              kPageId + "', 'PROCESS', 1, 'REDIRECT_URL', '/#/content/3?id=&P10_ID.&mode=edit', 1)");
    // &P10_ID. is filled with 42 and the leading /# is dropped. Because page 3 is protected, a cs
    // parameter is appended, and checkProtectedPage accepts it with the session's salt.
    auto ctx = request({{"P10_ID", "42"}});
    auto b = GetBranch(*ctx, kProcess);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Type, "page");
    ASSERT_TRUE(b->Link.starts_with("/content/3?id=42&mode=edit&cs=")) << b->Link;
    const std::string rawQuery = b->Link.substr(b->Link.find('?') + 1);
    EXPECT_NO_THROW(service::checkProtectedPage(rawQuery, service::ProtectionMode::SHOW, "3", ctx->session().Salt));
    // The signature covers the values: a changed one is refused.
    std::string forged = rawQuery;
    // Changes the value 42 to 43 while keeping the original signature.
    forged.replace(forged.find("42"), 2, "43");
    EXPECT_THROW(service::checkProtectedPage(forged, service::ProtectionMode::SHOW, "3", ctx->session().Salt),
                 core::Error);
}

TEST(BranchPageNumber, FirstNumberAfterContent) {
    // Only the first /content/ counts, and a leading '#' is skipped. With no digits after it, the
    // error quotes the whole input.
    EXPECT_EQ(extractPageNumber("/content/12?x=/content/13"), 12);
    EXPECT_EQ(extractPageNumber("#/content/7"), 7);
    try {
        extractPageNumber("/content/?x=1");
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "page number not found in: /content/?x=1");
    }
}

}  // namespace
}  // namespace lumo::branch
