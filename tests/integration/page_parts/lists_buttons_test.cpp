// Lists, buttons, breadcrumbs and navigation regions on a real repository.
#include "button/button.hpp"
#include "fixture.hpp"
#include "list/list.hpp"
#include "region/breadcrumb/breadcrumb.hpp"
#include "region/navigation/navigation.hpp"
#include "utils/to_string.hpp"

namespace lumo::list {
namespace {

using testing::kRegionId;
using ::testing::HasSubstr;

class ListsTest : public testing::PageFixture {
protected:
    void givenStaticList(int id) { given("insert into list.t_lists (id, list_type) values (" + std::to_string(id) + ", 'STATIC')"); }
    // The $q$ dollar quotes let `query` keep its single quotes undoubled. A dynamic list reads
    // from data source 1.
    void givenDynamicList(int id, const std::string& query) {
        given("insert into list.t_lists (id, list_type, list_query, id_source) values (" + std::to_string(id) +
              ", 'SQL_QUERY', $q$" + query + "$q$, 1)");
    }
    // Entry `id` of list 1 under `parent` (0: top level).
    void givenEntry(int id, int parent, const std::string& name, const std::string& columns = "",
                    const std::string& values = "") {
        // Every entry belongs to list 1 and uses its id as seq, so siblings come in id order. A
        // parent of 0 stores null, which makes a top-level entry. `values` holds SQL literals in
        // the order of `columns`.
        given("insert into list.t_list_entries (id, id_list, id_parent, seq, name" +
              (columns.empty() ? "" : ", " + columns) + ") values (" + std::to_string(id) + ", 1, " +
              (parent ? std::to_string(parent) : "null") + ", " + std::to_string(id) + ", '" + name + "'" +
              (values.empty() ? "" : ", " + values) + ")");
    }
    // The tree as "name[children]" texts.
    static std::string shape(const std::vector<ListItem>& items) {
        std::string out;
        for (const auto& i : items) {
            if (!out.empty()) out += " ";
            out += i.Name;
            // Children go in brackets after their parent, so a three-level chain prints as
            // "Top[Middle[Late child]]".
            if (!i.Childs.empty()) out += "[" + shape(i.Childs) + "]";
        }
        return out;
    }
};

TEST_F(ListsTest, StaticListJsonAndCurrentEntry) {
    givenStaticList(1);
    // &APP_USER. is replaced in both the name and the target. attribute_01 comes out as
    // description and attribute_02 as badge, and both keys are left out for entries that lack
    // them. current_pages {7} marks this entry current while {8} does not, as the expected JSON
    // shows. An unset tooltip, icon or href comes out as "".
    givenEntry(1, 0, "Home &APP_USER.",
               "target, icon, attribute_01, attribute_02, separated, tooltip, current_pages",
               "'/content/7?P7_ID=&APP_USER.', 'fa-home', 'Start <here>', '3', true, 'Go \"home\"', '{7}'");
    givenEntry(2, 1, "Child");
    givenEntry(3, 0, "Other", "current_pages", "'{8}'");
    EXPECT_TRUE(testing::sameJson(
        ToJson(GetList(ctx(), 1, "#APP_NAV_BAR")),
        R"([{"name":"Home alice","tooltip":"Go \"home\"","icon":"fa-home","href":"/content/7?P7_ID=alice",
             "description":"Start <here>","separated":true,"badge":"3","current":true,
             "children":[{"name":"Child","tooltip":"","icon":"","href":"","separated":false,"current":false}]},
            {"name":"Other","tooltip":"","icon":"","href":"","separated":false,"current":false}])"));
    // A list of another place: the entries of that place only.
    given("update list.t_list_entries set context_name = '#APP_NAV_MENU' where id = 3");
    // Entry 3 now belongs to #APP_NAV_MENU and drops out. Entries 1 and 2 have no context_name and
    // still appear for #APP_NAV_BAR.
    EXPECT_EQ(shape(GetList(ctx(), 1, "#APP_NAV_BAR")), "Home alice[Child]");
}

TEST_F(ListsTest, AnExcludedEntryTakesItsWholeSubtreeAndIsTraced) {
    ctx().diag().SetDebug("DEBUG");
    givenStaticList(1);
    givenEntry(1, 0, "Top");
    givenEntry(2, 1, "Closed", "condition_type", "'NEVER'");
    // ALWAYS does not save Inside: an entry whose parent was excluded is excluded too, and so is
    // Deeper beneath it.
    givenEntry(3, 2, "Inside", "condition_type", "'ALWAYS'");
    givenEntry(4, 3, "Deeper");
    givenEntry(5, 1, "Open");
    EXPECT_EQ(shape(GetList(ctx(), 1, "#APP_NAV_MENU")), "Top[Open]");
    const std::string t = trace();
    // ">" opens a step and "<" closes it. Each excluded descendant still gets its own traced step
    // that names the reason.
    EXPECT_THAT(t, HasSubstr("> Getting list entries for list id: 1\n< Query done"));
    EXPECT_THAT(t, HasSubstr("> List entry: Closed\nCondition not passed. Excluding from rendering\n> List entry: Inside"));
    EXPECT_THAT(t, HasSubstr("> List entry: Inside\nExcluding from rendering, due to excluded parent\n< List entry: Inside"));
    EXPECT_THAT(t, HasSubstr("> List entry: Deeper\nExcluding from rendering, due to excluded parent\n< List entry: Deeper"));
}

TEST_F(ListsTest, RefusedEntriesAreLeftOut) {
    givenSchemes();
    givenStaticList(1);
    givenEntry(1, 0, "Allowed", "id_auth", "2");
    // A refused entry takes its subtree with it: "Below refused" has no condition of its own but
    // is still not shown.
    givenEntry(2, 0, "Refused", "id_auth", "1");
    givenEntry(3, 2, "Below refused");
    EXPECT_EQ(shape(GetList(ctx(), 1, "#x")), "Allowed");
}

TEST_F(ListsTest, DynamicListsMatchColumnsByNameInAnyCase) {
    // Upper-case names fill their fields, "separated" is no column of a dynamic list,
    // and an entry that comes before its parent is dropped.
    givenDynamicList(2, "select * from (values "
                        "(1, null::int, 'Top', '/content/7', true, 'true', 'x'), "
                        "(3, 2, 'Early child', '', false, 'YES', ''), "
                        "(2, 1, 'Middle', '', true, 'NO', ''), "
                        "(4, 2, 'Late child', '', false, 'Y', '')) "
                        "t(\"ID\", \"ID_PARENT\", \"NAME\", \"TARGET\", separated, \"Current\", \"ATTRIBUTE_02\")");
    const auto items = GetList(ctx(), 2, "#r");
    // Entry 3 names parent 2 before row 2 is read, so it is dropped. Entry 4 comes after Middle
    // and hangs under it.
    EXPECT_EQ(shape(items), "Top[Middle[Late child]]");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Target, "/content/7");
    // separated is true in the query, yet the field stays false.
    EXPECT_FALSE(items[0].Separated);
    EXPECT_EQ(items[0].Attr2, "x");
}

TEST_F(ListsTest, OnlyTrueAndYesMarkTheCurrentEntry) {
    const std::pair<xsql::Value, bool> cases[] = {
        {xsql::Value(true), true}, {xsql::Value("YES"), true}, {xsql::Value(false), false},
        {xsql::Value("Y"), false}, {xsql::Value("yes"), false}, {xsql::Value("1"), false},
        {xsql::Value(int64_t(1)), false}, {xsql::Value(), false},
    };
    // Only a boolean true and the exact text YES count as current. Lower-case yes, Y, "1", the
    // integer 1 and a null value do not.
    for (const auto& [value, current] : cases) EXPECT_EQ(isCurrent(value), current) << utils::ToString(value);
}

TEST_F(ListsTest, ListErrors) {
    // TREE is not a list type the reader handles, and a SQL_QUERY list without id_source has no
    // source to run on. A missing id fails with the driver's no-row message.
    given("insert into list.t_lists (id, list_type) values (5, 'TREE'), (6, 'SQL_QUERY')");
    EXPECT_EQ(errorOf([&] { GetList(ctx(), 5, "#x"); }), "List type not defined");
    EXPECT_EQ(errorOf([&] { GetList(ctx(), 6, "#x"); }), "Source for dynamic list is required");
    EXPECT_EQ(errorOf([&] { GetList(ctx(), 99, "#x"); }), "no rows in result set");
}

// There are six buttons. Five are in REGION, and of those REFUSED (scheme 1) and FALSE (condition
// NEVER) drop out. The sixth is in FORM, and the REGION lookup leaves it out.
TEST_F(ListsTest, ButtonsOfARegion) {
    givenSchemes();
    givenStaticList(1);
    givenEntry(1, 0, "Export");
    const std::string region = std::string("'") + kRegionId + "'";
    // Buttons are ordered by sequence, so b1, b2 and b3 come back as buttons[0], [1] and [2].
    given("insert into button.t_buttons (id, id_region, location, static_id, alias, redirect_url, position, class, "
          "button_action, id_list, col_span, sequence, link_target, link_title, link_class, skip_validations, "
          "set_loading, id_auth, condition_type) values "
          "('00000000-0000-0000-0000-0000000000b1', " + region + ", 'REGION', 'SAVE', 'Save <&APP_USER.>', null, "
          "'RIGHT', 'btn &APP_USER.', 'SUBMIT', null, 2, 1, '_blank', 'Saves', 'hot', true, false, null, null), "
          "('00000000-0000-0000-0000-0000000000b2', " + region + ", 'REGION', 'MORE', 'More', null, null, null, "
          "'DROPDOWN', 1, null, 2, null, null, null, null, null, 2, null), "
          "('00000000-0000-0000-0000-0000000000b3', " + region + ", 'REGION', 'EMPTY', 'Empty', null, null, null, "
          "'DROPDOWN', null, null, 3, null, null, null, null, null, null, null), "
          "(gen_random_uuid(), " + region + ", 'REGION', 'REFUSED', 'Refused', null, null, null, 'SUBMIT', null, null, "
          "4, null, null, null, null, null, 1, null), "
          "(gen_random_uuid(), " + region + ", 'REGION', 'FALSE', 'Never', null, null, null, 'SUBMIT', null, null, "
          "5, null, null, null, null, null, null, 'NEVER'), "
          "(gen_random_uuid(), " + region + ", 'FORM', 'ELSEWHERE', 'Form button', null, null, null, 'SUBMIT', null, "
          "null, 0, null, null, null, null, null, null, null)");
    const auto buttons = button::GetButtons(ctx(), "REGION", kRegionId);
    ASSERT_EQ(buttons.size(), 3u);
    // static_id becomes request, and alias becomes the text with &APP_USER. replaced and its angle
    // brackets kept. col_span becomes col, and link_class, link_title and link_target go under
    // attributes. A button with no list writes "list":null.
    EXPECT_TRUE(testing::sameJson(
        button::ToJson(buttons[0]),
        R"({"buttonID":"00000000-0000-0000-0000-0000000000b1","text":"Save <alice>","href":null,"request":"SAVE",
            "position":"RIGHT","class":"btn alice","list":null,"col":2,"type":"BUTTON",
            "attributes":{"class":"hot","title":"Saves","target":"_blank"},"skipValidations":true,"setLoading":false})"));
    // A DROPDOWN with id_list loads that list, which here is the single entry Export.
    ASSERT_TRUE(buttons[1].List.has_value());
    EXPECT_EQ(shape(*buttons[1].List), "Export");
    EXPECT_THAT(button::ToJson(buttons[1]),
                HasSubstr(R"("list":[{"name":"Export","tooltip":"","icon":"","href":"","separated":false,"current":false}])"));
    // A DROPDOWN with no id_list has no list, and its JSON keeps list as null.
    EXPECT_FALSE(buttons[2].List.has_value());
    EXPECT_THAT(button::ToJson(buttons[2]), HasSubstr(R"("list":null)"));

    const auto form = button::GetButtons(ctx(), "FORM", kRegionId);
    ASSERT_EQ(form.size(), 1u);
    EXPECT_EQ(form[0].Request, "ELSEWHERE");
}

TEST_F(ListsTest, BreadcrumbsAndNavigationRegions) {
    givenStaticList(1);
    givenEntry(1, 0, "Home", "target", "'/content/1'");
    givenEntry(2, 1, "Hidden step", "condition_type", "'NEVER'");
    givenEntry(3, 2, "Orders of &APP_USER.", "target, current_pages", "'/content/7', '{7}'");
    // The breadcrumb leaves out the step hidden by NEVER yet still reaches Orders beneath it. This
    // differs from GetList, which drops a hidden entry's whole subtree.
    region::breadcrumb::Breadcrumb crumbs;
    EXPECT_TRUE(testing::sameJson(crumbs.Render(ctx(), {kRegionId, 1, "crumbs"}),
                                  R"({"breadcrumbs":[{"text":"Home","href":"/content/1","current":false},
                                      {"text":"Orders of alice","href":"/content/7","current":true}]})"));
    // With page 8 no entry is current, and the breadcrumbs become null.
    session().Put("PAGE", "8");
    EXPECT_EQ(crumbs.Render(ctx(), {kRegionId, 1, "crumbs"}), R"({"breadcrumbs":null})");

    region::navigation::List nav;
    // Without a list id the region has no items.
    EXPECT_EQ(nav.Render(ctx(), {kRegionId, std::nullopt, "nav"}), R"({"items":null})");
    given("update list.t_list_entries set context_name = '#side' where id = 1");
    // The third value picks the place. With Home moved to #side, "nav" finds nothing, while "side"
    // returns Home alone, its children cut off by the NEVER step.
    EXPECT_EQ(nav.Render(ctx(), {kRegionId, 1, "nav"}), R"({"items":null})");
    EXPECT_TRUE(testing::sameJson(
        nav.Render(ctx(), {kRegionId, 1, "side"}),
        R"({"items":[{"name":"Home","tooltip":"","icon":"","href":"/content/1","separated":false,"current":false}]})"));
}

}  // namespace
}  // namespace lumo::list
