// The action address over HTTP: the request's checks, and the actions that need no
// region.
#include "fixture.hpp"

namespace lumo::testing {
namespace {

// Default headers for `call`: action bodies are JSON, and the cases that test the content-type
// check pass their own list instead.
const std::vector<std::string> kJson = {"Content-Type: application/json"};

class ActionTest : public ServiceTest {
protected:
    // Posts `body` to the action address with `cookie` as the session; `headers` is taken by value
    // and moved into `send`, so a case can pass an empty list to send no Content-Type at all.
    static HttpReply call(const std::string& cookie, const std::string& body, std::vector<std::string> headers = kJson) {
        return send("POST", "/lumo/callAction", cookie, body, std::move(headers));
    }
};

TEST_F(ActionTest, RequestChecks) {
    const std::string alice = signIn("alice");
    const std::string visitor = signIn("nobody");
    // A valid SEARCH body shared by the cases that vary only the cookie or the headers, so each of
    // them fails or passes on the one check its name gives.
    const std::string search = R"({"action":"SEARCH","page":7,"data":{"itemName":"P7_CITY","value":"ber"}})";
    struct Case {
        const char* name;
        std::string cookie;
        std::string body;
        std::vector<std::string> headers;
        int status;
        std::string title;
    };
    // The page may come as a number or as a numeric text, the Content-Type match ignores letter
    // case and parameters, and a foreign Origin header gives 403 even with a valid session cookie.
    const Case cases[] = {
        {"page as a number", alice, search, kJson, 200, ""},
        {"page as a text", alice, R"({"action":"SEARCH","page":"7","data":{"itemName":"P7_CITY"}})", kJson, 200, ""},
        {"JSON with a charset", alice, search, {"Content-Type: Application/JSON; charset=utf-8"}, 200, ""},
        {"page that is no number", alice, R"({"action":"SEARCH","page":"seven"})", kJson, 500,
         R"(json: invalid number literal, trying to unmarshal "\"seven\"" into Number)"},
        {"unknown page", alice, R"({"action":"SEARCH","page":70})", kJson, 404, "Page not found"},
        {"no cookie", "", search, kJson, 401, "http: named cookie not present"},
        {"unknown session", "f00d", search, kJson, 401, "Not Authorized"},
        {"form post", alice, search, {"Content-Type: text/plain"}, 415, "Unsupported Media Type"},
        {"no content type", alice, search, {}, 415, "Unsupported Media Type"},
        {"other site", alice, search, {"Content-Type: application/json", "Origin: http://evil.example"}, 403,
         "Cross-site request refused"},
        {"visitor on a private page", visitor, search, kJson, 401, "Not Authorized"},
        {"page refused by its scheme", alice, R"({"action":"SEARCH","page":12})", kJson, 500, "Not for you"},
        {"unknown action", alice, R"({"action":"DANCE","page":7})", kJson, 500, "Unknown action type"},
        {"region kind not available", alice, R"({"action":"GRID","page":7,"data":{}})", kJson, 500,
         "Action GRID is not supported by this server yet"},
        {"data of the wrong shape", alice, R"({"action":"SEARCH","page":7,"data":{"value":5}})", kJson, 500,
         "json: cannot unmarshal number into field value of type string"},
        {"body that is no JSON", alice, "page=7", kJson, 500, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = call(c.cookie, c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << r.body;
        // An empty title skips the title check; that covers the 200 cases and the body that is no
        // JSON, whose 500 has no fixed title here.
        if (c.status != 200 && !c.title.empty()) {
            EXPECT_EQ(errorTitle(r), c.title);
        }
    }
}

// SEARCH matches in any letter case; an item the user may not see and an item that does not exist
// both answer JSON null rather than an error; REFRESH_LIST stores the items it is sent before it
// builds the list.
TEST_F(ActionTest, SearchAndListRefresh) {
    const std::string alice = signIn("alice");
    struct Case {
        const char* name;
        std::string body;
        std::string data;
    };
    const Case cases[] = {
        {"search in any letter case", R"({"action":"SEARCH","page":7,"data":{"itemName":"P7_CITY","value":"BER"}})",
         R"([{"display":"Berlin","value":"Berlin"},{"display":"Bern","value":"Bern"}])"},
        {"search without match", R"({"action":"SEARCH","page":7,"data":{"itemName":"P7_CITY","value":"x"}})", "[]"},
        {"item the user may not see", R"({"action":"SEARCH","page":7,"data":{"itemName":"P7_SECRET","value":"B"}})",
         "null"},
        {"no such item", R"({"action":"SEARCH","page":7,"data":{"itemName":"P7_NONE","value":"B"}})", "null"},
        {"list after the items it depends on",
         R"({"action":"REFRESH_LIST","page":"7","data":{"id":"P7_CITY","items":{"P7_PREFIX":"P"}}})",
         R"([{"display":"Paris","value":"Paris"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = call(alice, c.body);
        // ASSERT, so a wrong status ends the case before the reply is read as JSON.
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(json(r)["data"], nlohmann::json::parse(c.data));
    }
    // Checked once after all cases: the item sent with REFRESH_LIST was stored, and the session
    // holds "7" as PAGE after these actions on page 7.
    auto stored = storedSession(alice);
    EXPECT_EQ(stored->Get("P7_PREFIX"), "P");
    EXPECT_EQ(stored->Get("PAGE"), "7");
}

TEST_F(ActionTest, ProcessAnswersWithResponseAndSeesTheRequest) {
    // The session starts with a RESPONSE value, so the test shows that the reply comes from the
    // process that ran, not from that stored value.
    const std::string alice = signIn("alice", {{"RESPONSE", "left over"}});
    auto r = call(alice, R"({"action":"PROCESS","page":7,"data":{"request":"SAVE","items":{"P7_NAME":"Bob"}}})");
    ASSERT_EQ(r.status, 200) << r.body;
    // The whole body is compared, pinning the reply to exactly a code and a data field.
    EXPECT_EQ(r.body, R"({"code":200,"data":"saved Bob"})");
    EXPECT_EQ(storedSession(alice)->Get("P7_NAME"), "Bob");

    // Another request name: the SAVE process's condition is false and nothing answers.
    r = call(alice, R"({"action":"PROCESS","page":7,"data":{"request":"OTHER"}})");
    ASSERT_EQ(r.status, 200) << r.body;
    // Empty rather than "saved Bob" or "left over": an answer from an earlier request or from
    // sign-in is not sent again.
    EXPECT_EQ(json(r)["data"], "");
}

// The FAIL process ends in a database error; the session keeps P7_NAME as it was before, so items
// sent with a failed request are not stored, and nothing the process set survives.
TEST_F(ActionTest, FailedProcessRollsBackAndKeepsTheSession) {
    const std::string alice = signIn("alice", {{"P7_NAME", "before"}});
    auto r = call(alice, R"({"action":"PROCESS","page":7,"data":{"request":"FAIL","items":{"P7_NAME":"after"}}})");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(errorTitle(r), "division by zero");
    // An empty log table shows that the process's writes were rolled back with the failure.
    EXPECT_EQ(query("select count(*) from public.ds_log"), "0");
    auto stored = storedSession(alice);
    EXPECT_EQ(stored->Get("P7_NAME"), "before");
    // LOGGED stays empty, so no session value the process set was stored either.
    EXPECT_EQ(stored->Get("LOGGED"), "");
}

TEST_F(ActionTest, RegionRefresh) {
    struct Case {
        const char* name;
        std::string data;
        int status;
        std::string result;  // the data, or the error's title
    };
    const Case cases[] = {
        {"items stored before rendering", R"({"id":"HELLO","items":{"P7_NAME":"Bob"}})", 200,
         R"({"text":"Hello Bob","items":null})"},
        {"container", R"({"id":"BOX","items":{"P7_NAME":"Bob"}})", 200, "null"},
        {"display condition does not apply", R"({"id":"SHY"})", 200, R"({"text":"shy","items":null})"},
        {"refused by its own scheme", R"({"id":"OWN_LOCK"})", 500, "Not for you"},
        {"refused by the scheme of its parent", R"({"id":"INNER"})", 500, "Not for you"},
        {"no such region on the page", R"({"id":"NOPE"})", 500, "no rows in result set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session for each case, so items stored by one refresh cannot change what the
        // next one renders.
        const std::string alice = signIn("alice");
        // The case's object is spliced in as the request's data field.
        auto r = call(alice, R"({"action":"REFRESH","page":7,"data":)" + c.data + "}");
        ASSERT_EQ(r.status, c.status) << r.body;
        if (c.status == 200) {
            EXPECT_EQ(json(r)["data"], nlohmann::json::parse(c.result));
        } else {
            EXPECT_EQ(errorTitle(r), c.result);
        }
    }
}

// The cases run in order on one session, so each expected state builds on the one before; the
// state is read straight from the database because the reply shows only the rendered region.
TEST_F(ActionTest, TableSortAndPagination) {
    const std::string alice = signIn("alice");
    const std::string state = "select item_value from app.t_session_values where id_item = "
                              "'00000000-0000-0000-0000-0000000000e1' and id_session = " +
                              std::to_string(storedSession(alice)->ID);
    struct Case {
        const char* name;
        std::string data;
        int status;
        std::string state;  // the stored table state afterwards
    };
    // A number for the page size is stored as its text ("20"); a SORT with an empty column drops
    // the sort but keeps the pagination; a refused region or an unknown operation leaves the
    // stored state as it was.
    const Case cases[] = {
        {"sort", R"({"id":"HELLO","operation":"SORT","column":"NAME","value":"DESC"})", 200, R"("sort"=>"NAME:DESC")"},
        {"page as a number", R"({"id":"HELLO","operation":"PAGINATE","value":20})", 200,
         R"("sort"=>"NAME:DESC", "pagination"=>"20")"},
        {"no sort column", R"({"id":"HELLO","operation":"SORT","column":"","value":""})", 200,
         R"("pagination"=>"20")"},
        {"other operation", R"({"id":"HELLO","operation":"FILTER"})", 500, R"("pagination"=>"20")"},
        {"refused region", R"({"id":"OWN_LOCK","operation":"PAGINATE","value":"40"})", 500, R"("pagination"=>"20")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = call(alice, R"({"action":"TABLE_ACTION","page":7,"data":)" + c.data + "}");
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 200) {
            // This session sets no P7_NAME, so the HELLO region renders with an empty name.
            EXPECT_EQ(json(r)["data"]["text"], "Hello ");
        }
        EXPECT_EQ(query(state), c.state);
    }
    // Any operation name other than SORT and PAGINATE fails with this title.
    EXPECT_EQ(errorTitle(call(alice, R"({"action":"TABLE_ACTION","page":7,"data":{"id":"HELLO","operation":"X"}})")),
              "Unsuported operation");
}

// Each session gets its own saved copy of the report with one condition; alice then asks to delete
// both conditions and only the one in her copy goes, while the request for the other still answers
// 200.
TEST_F(ActionTest, DeleteConditionOnlyFromTheSessionsOwnCopy) {
    const std::string alice = signIn("alice");
    const std::string bob = signIn("bob");
    // Builds SQL that inserts a saved report copy tied to the cookie's session, region and page,
    // and one condition on that copy.
    auto copyOf = [](const std::string& cookie, const std::string& copyId, const std::string& conditionId) {
        return "insert into cmp.t_saved_reports (id, id_session, id_region, id_page) values ('" + copyId + "', " +
               std::to_string(storedSession(cookie)->ID) +
               ", '00000000-0000-0000-0000-0000000000e1', '00000000-0000-0000-0000-000000000007');"
               "insert into cmp.t_report_conditions (id, id_report, name) values ('" +
               conditionId + "', '" + copyId + "', 'c');";
    };
    shared_->db->exec(copyOf(alice, "00000000-0000-0000-0000-00000000c0a1", "00000000-0000-0000-0000-00000000cd01") +
                      copyOf(bob, "00000000-0000-0000-0000-00000000c0b1", "00000000-0000-0000-0000-00000000cd02"));
    for (const char* uid : {"00000000-0000-0000-0000-00000000cd01", "00000000-0000-0000-0000-00000000cd02"}) {
        auto r = call(alice, std::string(R"({"action":"DELETE_TA","page":7,"data":{"id":"HELLO","uid":")") + uid +
                                 "\"}}");
        EXPECT_EQ(r.status, 200) << r.body;
    }
    // Only the condition of bob's copy is left.
    EXPECT_EQ(query("select string_agg(id::text, ',') from cmp.t_report_conditions"),
              "00000000-0000-0000-0000-00000000cd02");
}

TEST_F(ActionTest, BodyOverTheLimitIsRefused) {
    const std::string alice = signIn("alice");
    // An 8000-character item name makes the body too large, so the request is refused with 413.
    const std::string big = R"({"action":"SEARCH","page":7,"data":{"itemName":")" + std::string(8000, 'x') + "\"}}";
    EXPECT_EQ(call(alice, big).status, 413);
}

}  // namespace
}  // namespace lumo::testing
