// Page items on a real repository: reading and filtering, defaults, lists of values,
// read-only state and the item JSON.
#include "fixture.hpp"
#include "item/item.hpp"

namespace lumo::item {
namespace {

using testing::kPageId;
using testing::kRegionId;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ItemsTest : public testing::PageFixture {
protected:
    // One item of the page; `columns` and `values` add to the name and the region.
    void givenItem(const std::string& name, const std::string& columns = "", const std::string& values = "",
                   bool inRegion = true) {
        // `columns` and `values` are spliced in as they stand, so `values` must hold SQL literals
        // in the same order as `columns`. For example, givenItem("P7_A", "seq", "3") inserts the
        // page id, the region id, 'P7_A', source 1 and seq 3. Passing inRegion false stores a null
        // region, which makes a page-level item.
        given("insert into item.t_page_items (id_page, id_region, name, id_source" +
              (columns.empty() ? "" : ", " + columns) + ") values ('" + kPageId + "', " +
              (inRegion ? "'" + std::string(kRegionId) + "'" : "null") + ", '" + name + "', 1" +
              (values.empty() ? "" : ", " + values) + ")");
    }
    Item only(const std::string& name) {
        auto item = GetItemByName(ctx(), kPageId, name);
        // An empty optional becomes a core::Error that names the item, so the value is never
        // dereferenced when it is absent.
        if (!item) throw core::Error("no item " + name);
        return *item;
    }
    static std::vector<std::string> names(const std::vector<Item>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.GetName());
        return out;
    }
};

TEST_F(ItemsTest, JsonOfAnItemKeepsKeyOrderNullsAndOmissions) {
    givenItem("P7_CITY",
              "type, label, placeholder, required, col_span, mask, js_settings, max_length, tooltip, pre_text, "
              "css_classes, trim_spaces, lov, seq",
              "'SELECT', 'City of <b>&APP_USER.</b>', 'e.g. \"&APP_USER.\"', true, 4, null, "
              "'{\"showNullValue\": true}', 40, 'Pick &APP_USER.', '€', 'wide', 'BOTH', "
              "'select c, v from (values (''Oslo'', 1), (''Rome'', 2)) t(c, v) order by v;;', 1");
    givenItem("P7_PLAIN", "seq", "2");
    // Region items come back in seq order, so P7_CITY (seq 1) is items[0].
    auto items = GetRegionItems(ctx(), kRegionId);
    ASSERT_EQ(items.size(), 2u);
    // GetLov and CheckReadOnly fill in the list and the read-only flag that ToJson writes. Without
    // GetLov the item's list stays empty and its JSON leaves "list" out.
    GetLov(items[0], ctx());
    CheckReadOnly(items[0], ctx());
    // Columns map to other keys: col_span to col, max_length to maxlength, css_classes to cssClass
    // and trim_spaces to trim. &APP_USER. becomes the session user while the HTML stays as it is.
    // js_settings comes out as an object and list values come out as text. The trailing semicolons
    // do not stop the lov query from giving both rows. With no read-only condition, no readonly
    // key is written.
    EXPECT_TRUE(testing::sameJson(
        ToJson(items[0]),
        R"({"name":"P7_CITY","type":"SELECT","label":"City of <b>alice</b>","placeholder":"e.g. \"alice\"",
            "required":true,"col":4,"mask":null,
            "list":[{"display":"Oslo","value":"1"},{"display":"Rome","value":"2"}],
            "jsSettings":{"showNullValue":true},"maxlength":40,"tooltip":"Pick alice","preText":"€",
            "postText":null,"cssClass":"wide","trim":"BOTH"})"));
    // An item with nothing set: every nullable key present as null, the optional ones left out.
    EXPECT_TRUE(testing::sameJson(
        ToJson(items[1]),
        R"({"name":"P7_PLAIN","type":null,"label":null,"placeholder":null,"required":null,"col":null,"mask":null,
            "maxlength":null,"tooltip":null,"preText":null,"postText":null,"cssClass":null,"trim":null})"));
}

// With the schemes from givenSchemes, id_auth 2 allows and id_auth 1 refuses, as the results below
// show. The condition NEVER hides an item without refusing it.
TEST_F(ItemsTest, ReadersFilterBySchemeAndConditionButTheSetKeepsEverything) {
    givenSchemes();
    givenItem("P7_A", "seq", "3");
    givenItem("P7_REFUSED", "seq, id_auth", "2, 1");
    givenItem("P7_HIDDEN_BY_CONDITION", "seq, condition_type", "1, 'NEVER'");
    givenItem("P7_ALLOWED", "seq, id_auth", "4, 2");
    givenItem("P7_PAGE_LEVEL", "seq", "5", false);

    // Refused and condition-hidden items drop out. The page reader also keeps the item with no
    // region, and all items come in seq order.
    EXPECT_THAT(names(GetPageItems(ctx(), kPageId)), ElementsAre("P7_A", "P7_ALLOWED", "P7_PAGE_LEVEL"));
    EXPECT_THAT(names(GetRegionItems(ctx(), kRegionId)), ElementsAre("P7_A", "P7_ALLOWED"));
    EXPECT_THAT(names(GetPageHiddenItems(ctx(), kPageId)), ElementsAre("P7_PAGE_LEVEL"));
    // A refused item reads the same as one that does not exist.
    EXPECT_EQ(GetItemByName(ctx(), kPageId, "P7_REFUSED"), std::nullopt);
    EXPECT_EQ(GetItemByName(ctx(), kPageId, "P7_NONE"), std::nullopt);

    auto set = GetPageItemsSet(ctx(), kPageId);
    // The set is keyed by name and holds all five rows, including the refused and hidden ones.
    EXPECT_EQ(set.size(), 5u);
    EXPECT_TRUE(set.count("P7_REFUSED"));
    // Values reach the browser for every item but the refused one; an item hidden only
    // by its condition keeps its value, the page's scripts may need it.
    auto valued = GetPageValueItems(ctx(), kPageId);
    EXPECT_FALSE(valued.count("P7_REFUSED"));
    EXPECT_TRUE(valued.count("P7_HIDDEN_BY_CONDITION"));
    EXPECT_EQ(valued.size(), 4u);
}

TEST_F(ItemsTest, DefaultValuesFillOnlyEmptyValues) {
    struct Case {
        const char* name;
        const char* type;
        const char* value;  // default_value
        const char* input;  // default_input
        const char* before;
        const char* after;
    };
    // ITEM copies the session value of the item named in default_input, so an unset item gives "".
    // SQL binds those values to $1, so upper('from source') gives FROM SOURCE. A float8 2.5 is
    // written as "2.50". A query with no row and the unknown type LATER both leave the value
    // empty. A value already in the session is kept, even when the default is SQL.
    const Case cases[] = {
        {"P7_STATIC", "STATIC", "'abc'", "null", "", "abc"},
        {"P7_STATIC_SET", "STATIC", "'abc'", "null", "mine", "mine"},
        {"P7_SQL_SET", "SQL", "'select ''x'''", "null", "mine", "mine"},
        {"P7_ITEM", "ITEM", "null", "'{P7_SOURCE}'", "", "from source"},
        {"P7_ITEM_ABSENT", "ITEM", "null", "'{P7_NOWHERE}'", "", ""},
        {"P7_SQL", "SQL", "'select upper($1), 2'", "'{P7_SOURCE}'", "", "FROM SOURCE"},
        {"P7_SQL_NUMBER", "SQL", "'select 2.5::float8'", "null", "", "2.50"},
        {"P7_SQL_NO_ROW", "SQL", "'select 1 where false'", "null", "", ""},
        {"P7_UNKNOWN", "LATER", "'abc'", "null", "", ""},
    };
    session().Put("P7_SOURCE", "from source");
    for (const auto& c : cases) {
        givenItem(c.name, "default_value_type, default_value, default_input",
                  std::string("'") + c.type + "', " + c.value + ", " + c.input);
        // *c.before is false for an empty text, so those items start with no session value.
        if (*c.before) session().Put(c.name, c.before);
    }
    for (auto& item : GetPageItems(ctx(), kPageId)) SetDefaultValue(item, ctx());
    for (const auto& c : cases) EXPECT_EQ(session().Get(c.name), c.after) << c.name;
}

TEST_F(ItemsTest, ReadOnlyFollowsItsCondition) {
    session().Put("P7_MODE", "view");
    // ITEM_EQUALS compares the session value of the item named in read_only_first with
    // read_only_second. P7_MODE is view, so only P7_RO matches.
    givenItem("P7_RO", "read_only_type, read_only_first, read_only_second, seq", "'ITEM_EQUALS', 'P7_MODE', 'view', 1");
    givenItem("P7_RW", "read_only_type, read_only_first, read_only_second, seq", "'ITEM_EQUALS', 'P7_MODE', 'edit', 2");
    givenItem("P7_FREE", "seq", "3");
    auto items = GetPageItems(ctx(), kPageId);
    ASSERT_EQ(items.size(), 3u);
    for (auto& item : items) CheckReadOnly(item, ctx());
    EXPECT_TRUE(items[0].ReadOnly);
    EXPECT_FALSE(items[1].ReadOnly);
    EXPECT_FALSE(items[2].ReadOnly);
    // The readonly key is written only when the flag is true; a false flag leaves the key out
    // entirely.
    EXPECT_THAT(ToJson(items[0]), HasSubstr(R"("readonly":true)"));
    EXPECT_THAT(ToJson(items[1]), ::testing::Not(HasSubstr("readonly")));
}

TEST_F(ItemsTest, ListsOfValues) {
    // The aliases are mixed case, so they need double quotes inside the SQL. The first column
    // gives the display and the second gives the value.
    const char* lov = "'select d as \"Shown Name\", v as \"Key\" from (values (''one'', 1), (''two'', 2)) t(d, v)'";
    givenItem("P7_AUTO", "type, lov, seq", std::string("'AUTOCOMPLETE', ") + lov + ", 1");
    givenItem("P7_AUTO_EMPTY", "type, lov, seq", std::string("'AUTOCOMPLETE', ") + lov + ", 2");
    // lov_input names P7_WORD, and its value is bound to $1, so the first column reads hey!.
    givenItem("P7_BOUND", "lov, lov_input, seq", "'select $1 || ''!'', 1', '{P7_WORD}', 3");
    givenItem("P7_NO_LOV", "seq", "4");
    session().Put("P7_AUTO", "2");
    session().Put("P7_WORD", "hey");
    auto items = GetPageItems(ctx(), kPageId);
    ASSERT_EQ(items.size(), 4u);
    for (auto& item : items) GetLov(item, ctx());

    // An autocomplete fetches only the entry of its value (the key column's alias needs quoting).
    ASSERT_EQ(items[0].List.size(), 1u);
    EXPECT_EQ(items[0].List[0].display, "two");
    EXPECT_EQ(items[0].List[0].value, "2");
    // An autocomplete with no value ends up with no entries, and its JSON then has no list key at
    // all.
    EXPECT_TRUE(items[1].List.empty());
    EXPECT_THAT(ToJson(items[1]), ::testing::Not(HasSubstr("\"list\"")));
    ASSERT_EQ(items[2].List.size(), 1u);
    EXPECT_EQ(items[2].List[0].display, "hey!");
    EXPECT_TRUE(items[3].List.empty());
}

// GetLov prefixes its failures with the item's name. A query that gives one column fails the same
// way for a plain item and for an autocomplete.
TEST_F(ItemsTest, ListsOfValuesWithOneColumnFailTheItem) {
    givenItem("P7_ONE", "lov, seq", "'select 1', 1");
    givenItem("P7_AUTO_ONE", "type, lov, seq", "'AUTOCOMPLETE', 'select 1', 2");
    givenItem("P7_BROKEN", "lov, seq", "'select nope from nowhere', 3");
    session().Put("P7_AUTO_ONE", "1");
    auto items = GetPageItems(ctx(), kPageId);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(errorOf([&] { GetLov(items[0], ctx()); }),
              "Error rendering item P7_ONE: not enough columns to display the list");
    EXPECT_EQ(errorOf([&] { GetLov(items[1], ctx()); }),
              "Error rendering item P7_AUTO_ONE: not enough columns to display the list");
    EXPECT_THAT(errorOf([&] { GetLov(items[2], ctx()); }), HasSubstr("Error rendering item P7_BROKEN: "));
}

}  // namespace
}  // namespace lumo::item
