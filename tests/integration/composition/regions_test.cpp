// Regions and the HTML text component on a real repository.
#include "../page_parts/fixture.hpp"
#include "region/html_text/html_text.hpp"
#include "region/region.hpp"

namespace lumo::region {
namespace {

using testing::kPageId;
using testing::kRegionId;

class RegionsTest : public testing::PageFixture {
protected:
    // Region kRegionId on page 7 with an HTML text source on data source 1.
    void givenHtmlText(const std::string& type, const std::string& text, const std::string& input = "null") {
        // $t$ dollar quoting lets the text hold single quotes unescaped, while type and input are
        // pasted in as SQL, so callers pass quoted literals such as 'TEXT' or the word null. P7_A
        // and P7_B are inserted as page items so that binds on them count as items.
        given("insert into region.t_regions (id, id_page, static_id, position, seq, comp_type, source_type, "
              "source_text, source_input, id_source, named_binds) values ('" + std::string(kRegionId) + "', '" +
              kPageId + "', 'txt', 'body', 1, 'HTML_TEXT', " + type + ", $t$" + text + "$t$, " + input +
              ", 1, true);"
              "insert into item.t_page_items (id_page, name, type) values ('" + kPageId + "', 'P7_A', 'TEXT'), ('" +
              kPageId + "', 'P7_B', 'TEXT')");
    }
    // Renders the region with a fresh component and returns its JSON, with the text and the names
    // of the page items it used.
    std::string htmlText() {
        html_text::HtmlText h;
        h.Render(ctx(), kRegionId);
        core::JsonWriter w;
        h.WriteJson(w);
        return w.take();
    }
};

TEST_F(RegionsTest, HtmlTextSources) {
    // A value with markup, so the cases show where it gets escaped and where it does not.
    session().Put("P7_A", "<i>");
    struct Case {
        const char* what;
        std::string type, text;
        std::string expected;
    } cases[] = {
        {"constant, values escaped", "'TEXT'", "<p>&P7_A. of &APP_USER.</p>",
         R"({"text":"<p>&lt;i&gt; of alice</p>","items":null})"},
        // Only inputs that are page items are named, and they are named even when
        // the query finds no row.
        {"query without a row", "'SQL'", "select 'x' where :P7_A = :APP_USER or :P7_B = 'b'",
         R"({"text":"","items":["P7_A","P7_B"]})"},
        {"first column of the first row, references in data kept", "'SQL'",
         "select v, 'second' from (values (2, '&SESSION.'), (1, '<b>' || :P7_A)) t(n, v) order by n",
         R"({"text":"<b><i>","items":["P7_A"]})"},
        {"no source type", "null", "<p>ignored</p>", R"({"text":"","items":null})"},
        {"other source type", "'PLSQL'", "<p>ignored</p>", R"({"text":"","items":null})"},
    };
    // Each case clears regions and items first, because every case inserts the same region id and
    // item names again.
    for (const Case& c : cases) {
        given("delete from region.t_regions; delete from item.t_page_items");
        givenHtmlText(c.type, c.text);
        // In the constant case, &P7_A. is replaced with the escaped value and &APP_USER. with the
        // fixture's user. In the query case, the rows are ordered by n, so the row with n = 1
        // supplies "<b><i>" unescaped, and the second column is ignored. APP_USER is never listed
        // because it is not a page item.
        EXPECT_TRUE(testing::sameJson(htmlText(), c.expected)) << c.what;
    }
}

TEST_F(RegionsTest, HtmlTextErrorsEndTheRegion) {
    const struct {
        std::string type, text, error;
    } cases[] = {
        {"'SQL'", "select * from no_such_table", "relation \"no_such_table\" does not exist"},
        // PostgreSQL has no function bodies returning a text: the executor says so.
        {"'FUNC_BODY_RETURNING_STRING'", "return 'x';", "Not supported for postgresql database"},
    };
    for (const auto& c : cases) {
        given("delete from region.t_regions; delete from item.t_page_items");
        givenHtmlText(c.type, c.text);
        // Substring match, because the database error text can carry more than the quoted part.
        EXPECT_THAT(errorOf([&] { htmlText(); }), ::testing::HasSubstr(c.error)) << c.type;
    }
}

// Navigation and breadcrumb regions take their list from the region row the page has
// already read.
TEST_F(RegionsTest, ListRegionsOfAPosition) {
    // Entry 2 lists page 7 among its current pages, so it is marked current; entry 3 has a context
    // name. The third region has no list at all.
    given("insert into list.t_lists (id, list_type) values (1, 'STATIC');"
          "insert into list.t_list_entries (id, id_list, seq, name, target, current_pages, context_name) values "
          "(1, 1, 1, 'Home', '/content/1', null, null), (2, 1, 2, 'Orders', '/content/7', '{7}', null), "
          "(3, 1, 3, 'Only in nav', '/content/8', null, '#nav');"
          "insert into region.t_regions (id_page, static_id, position, seq, comp_type, col_span, start_new_row, id_list) "
          "values ('" + std::string(kPageId) + "', 'nav', 'left', 1, 'PAGE_NAV', 12, false, 1), ('" + kPageId +
          "', 'crumbs', 'left', 2, 'BREADCRUMBS', 12, true, 1), ('" + kPageId +
          "', 'none', 'left', 3, 'PAGE_NAV', 12, true, null)");
    // Regions come back in seq order, so the indexes below are nav, crumbs, none.
    const auto regions = GetRegions(ctx(), kPageId, "left");
    ASSERT_EQ(regions.size(), 3u);
    // Serialises only the component data each region was given when the position was read.
    const auto data = [](const Region& r) {
        core::JsonWriter w;
        r.Data->WriteJson(w);
        return w.take();
    };
    EXPECT_TRUE(testing::sameJson(data(regions[0]), R"({"items":[
        {"name":"Home","tooltip":"","icon":"","href":"/content/1","separated":false,"current":false},
        {"name":"Orders","tooltip":"","icon":"","href":"/content/7","separated":false,"current":true},
        {"name":"Only in nav","tooltip":"","icon":"","href":"/content/8","separated":false,"current":false}]})"));
    // The breadcrumbs hold only the current entry, Orders, while the navigation shows all three.
    EXPECT_TRUE(testing::sameJson(data(regions[1]), R"({"breadcrumbs":[
        {"text":"Orders","href":"/content/7","current":true}]})"));
    // A list region without a list writes a null item array.
    EXPECT_EQ(data(regions[2]), R"({"items":null})");
}

TEST_F(RegionsTest, RegionByStaticId) {
    given("insert into region.t_regions (id, id_page, static_id, position, comp_type) values ('" +
          std::string(kRegionId) + "', '" + kPageId + "', 'orders', 'body', 'FORM'), "
          "(gen_random_uuid(), '" + kPageId + "', 'plain', 'body', null)");
    // The lookup returns the region id and its component type.
    const auto found = GetByStaticID(ctx(), "orders", kPageId);
    EXPECT_EQ(found.regionId, kRegionId);
    EXPECT_EQ(found.componentType, "FORM");
    // A null comp_type comes back as an empty optional.
    EXPECT_EQ(GetByStaticID(ctx(), "plain", kPageId).componentType, std::nullopt);
    // Static ids match case-sensitively, so "ORDERS" finds no row.
    EXPECT_EQ(errorOf([&] { GetByStaticID(ctx(), "ORDERS", kPageId); }), "no rows in result set");
}

}  // namespace
}  // namespace lumo::region
