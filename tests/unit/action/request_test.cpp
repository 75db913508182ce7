// Decoding an action call's body, and the kinds of action it may name.
#include <gtest/gtest.h>

#include "action/action.hpp"
#include "core/error.hpp"

namespace lumo::action {
namespace {

// The page may be a JSON number or a numeric string and keeps its text ("-7.5e2" stays as
// written); key case does not matter; null page or data gives "", and data stays raw JSON.
TEST(ActionRequest, PageAsNumberOrText) {
    struct Case {
        const char* body;
        std::string page;
        std::string data;
    };
    const Case cases[] = {
        {R"({"action":"SEARCH","page":7,"data":{"a":1}})", "7", R"({"a":1})"},
        {R"({"action":"SEARCH","page":"7"})", "7", ""},
        {R"({"Action":"SEARCH","PAGE":"-7.5e2"})", "-7.5e2", ""},
        {R"({"action":"SEARCH","page":null,"data":null})", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Request r = ParseRequest(c.body);
        EXPECT_EQ(r.action, "SEARCH");
        EXPECT_EQ(r.page, c.page);
        EXPECT_EQ(r.data, c.data);
    }
    // Refused: non-numeric, leading-zero, padded or empty page strings, non-numeric JSON types, a
    // non-object body, broken JSON and a non-string action.
    for (const char* bad : {R"({"page":"seven"})", R"({"page":"07"})", R"({"page":" 7"})", R"({"page":""})",
                            R"({"page":true})", R"({"page":[7]})", "[]", "{", R"({"action":7})"}) {
        EXPECT_ANY_THROW(ParseRequest(bad)) << bad;
    }
}

// CreateAction decodes data by action type: known types with valid data yield an action, and each
// failure message is compared in full.
TEST(ActionRequest, Kinds) {
    struct Case {
        const char* action;
        const char* data;
        const char* error;  // nullptr: created
    };
    const Case cases[] = {
        {"SEARCH", R"({"itemName":"P1_X","value":"a"})", nullptr},
        {"REFRESH_LIST", R"({"id":"P1_X","items":{"P1_Y":"1","P1_Z":null}})", nullptr},
        {"PROCESS", R"({"request":"SAVE","items":{}})", nullptr},
        {"PROCESS", "", nullptr},
        {"REFRESH", R"({"id":"r1","items":{},"options":{"rp":false}})", nullptr},
        {"TABLE_ACTION", R"({"id":"r1","operation":"SORT","column":"A","value":"ASC"})", nullptr},
        {"TABLE_ACTION", R"({"id":"r1","operation":"PAGINATE","value":20})", nullptr},
        {"DELETE_TA", R"({"id":"r1","uid":"00000000-0000-0000-0000-000000000001"})", nullptr},
        {"PROCESS", R"({"items":{"P1_X":1}})", "json: cannot unmarshal number into field items of type string"},
        {"SEARCH", R"([1])", "json: cannot unmarshal array into field (root) of type action.SearchAction"},
        {"GRID", "{}", "Action GRID is not supported by this server yet"},
        {"KANBAN", "{}", "Action KANBAN is not supported by this server yet"},
        {"REPORT_ACTION", "{}", "Action REPORT_ACTION is not supported by this server yet"},
        {"CALENDAR", "{}", "Action CALENDAR is not supported by this server yet"},
        {"search", "{}", "Unknown action type"},
        {"", "{}", "Unknown action type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.data);
        // The page is fixed, since only action and data vary here.
        Request r{.action = c.action, .page = "1", .data = c.data};
        if (c.error == nullptr) {
            EXPECT_NE(CreateAction(r), nullptr);
            continue;
        }
        try {
            CreateAction(r);
            ADD_FAILURE() << "created";
        } catch (const core::Error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

}  // namespace
}  // namespace lumo::action
