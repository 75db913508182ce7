// Dynamic actions of a page on a real repository.
#include "da/da.hpp"
#include "fixture.hpp"

namespace lumo::da {
namespace {

using testing::kPageId;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Checks how page 7's dynamic actions are read from the repository and rendered as JSON.
// givenEvent and givenAction insert rows whose ids end in one digit, and an action names its event
// by that digit. The tests then call GetDynamicActions on the fixture's request and compare the
// selectors and the ToJson output. splitSelectors is checked on its own against raw trigger texts.
class DynamicActionsTest : public testing::PageFixture {
protected:
    // `id` must be a single character to complete the uuid. `trigger` and `type` are SQL literals
    // with their quotes, and `more` supplies condition_type and id_auth.
    void givenEvent(const std::string& id, int seq, const std::string& trigger, const std::string& type,
                    const std::string& more = "null, null") {
        given("insert into da.t_events (id, id_page, event_sequence, trigger_element, triggering_element_type, "
              "bind_event_type, condition_type, id_auth) values ('00000000-0000-0000-0000-00000000000" + id + "', '" +
              kPageId + "', " + std::to_string(seq) + ", " + trigger + ", " + type + ", 'change', " + more + ")");
    }
    // Dollar quoting with $c$ lets single quotes in the script go into the insert unchanged.
    void givenAction(const std::string& event, int seq, const std::string& code, bool init = false) {
        given("insert into da.t_actions (id_event, id_page, sequence, code, init_on_load) values "
              "('00000000-0000-0000-0000-00000000000" + event + "', '" + kPageId + "', " + std::to_string(seq) +
              ", $c$" + code + "$c$, " + (init ? "true" : "false") + ")");
    }
};

TEST_F(DynamicActionsTest, SelectorsAreSplitByTheirType) {
    struct Case {
        const char* trigger;
        std::optional<std::string> type;
        std::vector<std::string> selectors;
    };
    const Case cases[] = {
        {".a, .b", "SELECTOR", {".a", ".b"}},
        {" div > p ,#x", "SELECTOR", {"div > p", "#x"}},
        {"P1_A,P1_B", "ITEM", {"#P1_A", "#P1_B"}},
        // Element ids are taken as written, blanks included.
        {"P1_A, P1_B", "ITEM", {"#P1_A", "# P1_B"}},
        {"P1_A", std::nullopt, {"#P1_A"}},
    };
    // ITEM prefixes each comma-separated part with '#' and trims nothing. A missing type behaves
    // like ITEM.
    for (const auto& c : cases) EXPECT_THAT(splitSelectors(c.trigger, c.type), ElementsAreArray(c.selectors)) << c.trigger;
}

TEST_F(DynamicActionsTest, EventsOfThePageWithTheirActions) {
    givenSchemes();
    givenEvent("1", 1, "'.a, .b'", "'SELECTOR'");
    givenEvent("2", 2, "null", "'ITEM'");
    // Event 3's NEVER condition and event 4's scheme 1, which allows nobody, drop both events, so
    // only events 1 and 2 remain.
    givenEvent("3", 3, "'P7_X'", "'ITEM'", "'NEVER', null");
    givenEvent("4", 4, "'P7_Y'", "'ITEM'", "null, 1");
    givenAction("1", 2, "alert('second');");
    // Inserted after sequence 2, yet returned first because actions come back in sequence order.
    givenAction("1", 1, "var who = '&APP_USER.'; go('/content/7?P7_ID=1');", true);
    givenAction("3", 1, "never();");
    givenAction("4", 1, "refused();");
    session().Put("APP_USER", "o'hara");

    const auto events = GetDynamicActions(ctx(), kPageId);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_THAT(events[0].Selectors, ElementsAre(".a", ".b"));
    // Inserted values are escaped for a script string.
    EXPECT_TRUE(testing::sameJson(
        ToJson(events),
        R"([{"selectors":[".a",".b"],
             "actions":[{"code":"var who = 'o\\u0027hara'; go('/content/7?P7_ID=1');","init":true},
                        {"code":"alert('second');","init":false}],
             "trigger":"change"},
            {"actions":null,"trigger":"change"}])"));
}

// With no events the result is empty, and its JSON is null rather than an empty array.
TEST_F(DynamicActionsTest, APageWithoutEventsHasNone) {
    EXPECT_TRUE(GetDynamicActions(ctx(), kPageId).empty());
    EXPECT_EQ(ToJson(GetDynamicActions(ctx(), kPageId)), "null");
}

}  // namespace
}  // namespace lumo::da
