// Validating a page submission on a real repository: required items, the page's
// validations by request, skipped validations, grid-bound validations, and the check
// of the request's button.
#include "fixture.hpp"
#include "session/session.hpp"
#include "validation/validation.hpp"

namespace lumo::validation {
namespace {

using testing::kPageId;
using ::testing::HasSubstr;

// A second page, inserted in SetUp, whose buttons reuse request names of kPageId's buttons; the
// tests show they neither skip nor authorize anything on kPageId.
constexpr const char* kOtherPageId = "00000000-0000-0000-0000-000000000008";
// The region named by the grid-bound validation; ValidateGrid with any other region id finds no
// validations and passes without a grid.
constexpr const char* kGridId = "00000000-0000-0000-0000-0000000000b1";

// Each test adds repository rows with given(), puts values into the live session with submit() and
// request(), then calls the validation functions through ctx().
class ValidationTest : public testing::PageFixture {
protected:
    void SetUp() override {
        PageFixture::SetUp();
        // Stops here when the base setup failed or skipped the test, so no insert runs without a
        // repository.
        if (HasFatalFailure() || IsSkipped()) return;
        given(std::string("insert into page.t_pages (id, page_name, page_num) values ('") + kOtherPageId +
              "', 'Other', 8);"
              // 1 refuses without a message, 2 allows, 3 refuses with one.
              "insert into app.t_authorization_schemes (id, source, schema_type, id_source, error_message) values "
              "(1, '1 = 2', 'SQL_EXPRESSION', 1, null), (2, '1 = 1', 'SQL_EXPRESSION', 1, null), "
              "(3, '1 = 2', 'SQL_EXPRESSION', 1, 'Only managers may do that')");
        // A stored session: what the browser had before this submission.
        session::Session s = session::CreateSession("alice", "CUSTOM", ctx().repo());
        s.Put("PAGE", "7");
        // Committed before any submit(), so the stored copy never holds values a test adds later;
        // the required-items test relies on this, because conditions there see P7_FLAG as still
        // null.
        s.Commit(ctx().repo());
        ctx().setSession(s);
    }

    // columns and values are comma lists of equal length; givenItem("P7_X") inserts just (id_page,
    // name, id_source) = (kPageId, 'P7_X', 1).
    void givenItem(const std::string& name, const std::string& columns = "", const std::string& values = "") {
        given("insert into item.t_page_items (id_page, name, id_source" + (columns.empty() ? "" : ", " + columns) +
              ") values ('" + kPageId + "', '" + name + "', 1" + (values.empty() ? "" : ", " + values) + ")");
    }
    // Both arguments are raw SQL, so text values must already carry their quotes, and doubled
    // quotes inside them.
    void givenValidation(const std::string& columns, const std::string& values) {
        given("insert into page.t_page_validations (id_page, " + columns + ") values ('" + kPageId + "', " + values +
              ")");
    }
    // A validation that always fails, attached to `element`.
    void givenFailing(int seq, const std::string& element, const std::string& extraColumns = "",
                      const std::string& extraValues = "") {
        // P7_NOTHING is never submitted, so ITEM_IS_NOT_NULL always fails; associated_column and
        // the message both use `element`, so the failure reads {"id": element, "title": "failed "
        // + element}.
        givenValidation("validation_sequence, validation_type, validation_first, associated_column, error_message" +
                            (extraColumns.empty() ? "" : ", " + extraColumns),
                        std::to_string(seq) + ", 'ITEM_IS_NOT_NULL', 'P7_NOTHING', '" + element + "', 'failed " +
                            element + "'" + (extraValues.empty() ? "" : ", " + extraValues));
    }
    // skip and scheme are SQL literals: "true" or "false", and a scheme id or "null".
    void givenButton(const std::string& page, const std::string& request, const std::string& action,
                     const std::string& skip, const std::string& scheme = "null") {
        given("insert into button.t_buttons (id_page, static_id, button_action, skip_validations, id_auth) values ('" +
              page + "', '" + request + "', '" + action + "', " + skip + ", " + scheme + ")");
    }
    // Writes only to the live session, never committed, so the stored copy keeps its SetUp values.
    void submit(const std::string& name, const std::string& value) { session().Put(name, value); }
    // With no name, REQUEST is removed, so a loop case without a request does not inherit the
    // previous case's value.
    void request(const std::optional<std::string>& name) {
        if (name) session().Put("REQUEST", *name);
        else session().Remove("REQUEST");
    }

    // The failures of ValidatePage as the browser gets them; "none" when it passes.
    std::string failures(GridRowValidation* grids = nullptr) {
        // Only ValidationErrors turns into text; any other exception leaves the helper and fails
        // the test.
        try {
            ValidatePage(ctx(), kPageId, grids);
        } catch (const ValidationErrors& e) {
            return e.encoded();
        }
        return "none";
    }
};

// When any required item is empty, the failures list only those items and no validation runs;
// NEVER_SEEN shows up only in the second round, once all of them are filled.
TEST_F(ValidationTest, RequiredItemsAreReportedAloneBeforeAnyValidation) {
    givenItem("P7_NAME", "seq, required, label", "1, true, 'Name of &APP_USER.'");
    givenItem("P7_CODE", "seq, required", "2, true");
    givenItem("P7_FILLED", "seq, required, label", "3, true, 'Filled'");
    // Hidden items are left out even though required and empty.
    givenItem("P7_HID", "seq, required, type", "4, true, 'HIDDEN'");
    // A SELECT's null entry counts as no value only while it is offered.
    givenItem("P7_SEL_ON", "seq, required, type, js_settings", "5, true, 'SELECT', '{\"showNullValue\": true, \"nullValue\": \"-1\"}'");
    // showNullValue is false, so "-1" is an ordinary value and P7_SEL_OFF passes.
    givenItem("P7_SEL_OFF", "seq, required, type, js_settings", "6, true, 'SELECT', '{\"showNullValue\": false, \"nullValue\": \"-1\"}'");
    // The submitted "a" is a value whatever the null entry is, so P7_SEL_NONE passes.
    givenItem("P7_SEL_NONE", "seq, required, type, js_settings", "7, true, 'SELECT', '{\"showNullValue\": true, \"nullValue\": \"\"}'");
    // Scheme 1 refuses, so this item's requirement is not checked.
    givenItem("P7_REFUSED", "seq, required, id_auth", "8, true, 1");
    givenItem("P7_OPTIONAL", "seq", "9");
    // Shown by the stored session alone: P7_FLAG arrives with this submission.
    givenItem("P7_EARLY", "seq, required, condition_type, condition_first", "10, true, 'ITEM_IS_NULL', 'P7_FLAG'");
    // Hidden by the stored session, where P7_FLAG is null, although the live session holds "Y".
    givenItem("P7_LATE", "seq, required, condition_type, condition_first", "11, true, 'ITEM_IS_NOT_NULL', 'P7_FLAG'");
    givenFailing(1, "NEVER_SEEN");

    submit("P7_FILLED", "x");
    submit("P7_SEL_ON", "-1");
    submit("P7_SEL_OFF", "-1");
    submit("P7_SEL_NONE", "a");
    submit("P7_FLAG", "Y");
    EXPECT_TRUE(testing::sameJson(failures(), R"([
        {"id":"P7_NAME","title":"Name of alice - заполните поле"},
        {"id":"P7_CODE","title":"P7_CODE - заполните поле"},
        {"id":"P7_SEL_ON","title":"P7_SEL_ON - заполните поле"},
        {"id":"P7_EARLY","title":"P7_EARLY - заполните поле"}])"));
    // The request's own session values are back in place.
    EXPECT_EQ(session().Get("P7_FLAG"), "Y");

    // "2" differs from the null entry "-1", so P7_SEL_ON now counts as filled.
    submit("P7_NAME", "n");
    submit("P7_CODE", "c");
    submit("P7_SEL_ON", "2");
    submit("P7_EARLY", "e");
    EXPECT_TRUE(testing::sameJson(failures(), R"([{"id":"NEVER_SEEN","title":"failed NEVER_SEEN"}])"));
}

TEST_F(ValidationTest, ValidationsRunForTheirRequestOnly) {
    givenFailing(1, "ALL");
    givenFailing(2, "SAVE", "request_name", "'SAVE'");
    givenFailing(3, "DELETE", "request_name", "'DELETE'");
    // Requests match exactly: "save" runs only the validation without a request_name, just as no
    // request does.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, R"([{"id":"ALL","title":"failed ALL"}])"},
        {"SAVE", R"([{"id":"ALL","title":"failed ALL"},{"id":"SAVE","title":"failed SAVE"}])"},
        {"DELETE", R"([{"id":"ALL","title":"failed ALL"},{"id":"DELETE","title":"failed DELETE"}])"},
        {"save", R"([{"id":"ALL","title":"failed ALL"}])"},
    };
    // All cases share one fixture, which is why request() must clear REQUEST for the nullopt case.
    for (const auto& [req, expected] : cases) {
        SCOPED_TRACE(req.value_or("no request"));
        request(req);
        EXPECT_TRUE(testing::sameJson(failures(), expected));
    }
}

// A skipping request leaves out the required-items check as well as ordinary validations; only
// always_execute ones run.
TEST_F(ValidationTest, SkippingRequestsRunOnlyValidationsThatAlwaysExecute) {
    givenItem("P7_REQ", "seq, required", "1, true");
    givenItem("P7_SKIPPER", "seq, js_settings", "2, '{\"skip_validations\": true}'");
    givenItem("P7_PLAIN", "seq, js_settings", "3, '{\"skip_validations\": false}'");
    givenFailing(1, "SOMETIMES");
    givenFailing(2, "ALWAYS", "always_execute", "true");
    // SUBMIT and DYNAMIC buttons with skip_validations skip; a DROPDOWN button does not, even with
    // the flag set.
    givenButton(kPageId, "SKIP", "SUBMIT", "true");
    givenButton(kPageId, "DYN", "DYNAMIC", "true");
    givenButton(kPageId, "DROP", "DROPDOWN", "true");
    givenButton(kPageId, "KEEP", "SUBMIT", "false");
    // Same flag, but on the other page, so request ELSEWHERE is checked in full.
    givenButton(kOtherPageId, "ELSEWHERE", "SUBMIT", "true");
    // A button of a form item belongs to the item's page.
    given(std::string("insert into button.t_buttons (id_item, static_id, button_action, skip_validations) "
                      "select id, 'ITEM_BUTTON', 'SUBMIT', true from item.t_page_items where name = 'P7_REQ'"));

    // Expected when skipping: P7_REQ is empty but not reported, and only ALWAYS runs.
    const std::string skipped = R"([{"id":"ALWAYS","title":"failed ALWAYS"}])";
    // Expected otherwise: the empty required item is reported alone, so neither validation runs.
    const std::string checked = R"([{"id":"P7_REQ","title":"P7_REQ - заполните поле"}])";
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"SKIP", skipped},      {"DYN", skipped},     {"P7_SKIPPER", skipped}, {"ITEM_BUTTON", skipped},
        {"DROP", checked},      {"KEEP", checked},    {"P7_PLAIN", checked},   {"ELSEWHERE", checked},
        {std::nullopt, checked},
    };
    for (const auto& [req, expected] : cases) {
        SCOPED_TRACE(req.value_or("no request"));
        request(req);
        EXPECT_TRUE(testing::sameJson(failures(), expected));
    }
}

TEST_F(ValidationTest, FailuresCarryTheirElementAndMessage) {
    // Neither required nor submitted; it carries no failure of its own.
    givenItem("P7_AMOUNT");
    // associated_item holds the item's id as text, yet the failure reports the item's name; in the
    // message #P7_AMOUNT# becomes the raw value "12 <b>" and the unknown #P7_NONE# stays literal.
    givenValidation("validation_sequence, validation_type, validation_first, validation_second, error_message, "
                    "associated_item",
                    "1, 'REGULAR_EXPRESSION', 'P7_AMOUNT', '^[0-9]+$', 'Amount #P7_AMOUNT# is no number, #P7_NONE# stays', "
                    "(select id::text from item.t_page_items where name = 'P7_AMOUNT')");
    // Refused by its scheme, or its condition false: not run at all.
    givenValidation("validation_sequence, validation_type, validation_first, associated_column, id_auth",
                    "2, 'ITEM_IS_NOT_NULL', 'P7_NOTHING', 'A', 1");
    givenValidation("validation_sequence, validation_type, validation_first, associated_column, condition_type, "
                    "error_message",
                    "3, 'ITEM_IS_NOT_NULL', 'P7_NOTHING', 'B', 'NEVER', 'hidden'");
    // The named bind gets "12 <b>", which is not '12', so no row exists and C fails with its own
    // message.
    givenValidation("validation_sequence, validation_type, validation_first, associated_column, id_source, "
                    "error_message, named_binds",
                    "4, 'EXISTS', 'select 1 where :P7_AMOUNT = ''12''', 'C', 1, 'exists', true");
    // Scheme 2 allows, so this runs; the returned text "Too large" replaces the stored message.
    givenValidation("validation_sequence, validation_type, validation_first, associated_column, id_source, "
                    "error_message, id_auth",
                    "5, 'FUNC_BODY_RETURNING_ERR_TEXT', 'select ''Too large'' where $1 <> ''''', 'D', 1, 'unused', 2");
    // A PostgreSQL array literal naming the items bound in order to $1, $2 and so on; here
    // P7_AMOUNT goes to $1.
    given("update page.t_page_validations set validation_first_input = '{P7_AMOUNT}' where associated_column = 'D'");
    // Returns a NULL text, so E passes.
    givenValidation("validation_sequence, validation_type, validation_first, associated_column, id_source",
                    "6, 'FUNC_BODY_RETURNING_ERR_TEXT', 'select null::text', 'E', 1");

    submit("P7_AMOUNT", "12 <b>");
    EXPECT_TRUE(testing::sameJson(failures(), R"([
        {"id":"P7_AMOUNT","title":"Amount 12 <b> is no number, #P7_NONE# stays"},
        {"id":"C","title":"exists"},
        {"id":"D","title":"Too large"}])"));
}

// A failing query is not a validation failure: the error leaves unwrapped, and validation stops
// before LATER.
TEST_F(ValidationTest, OtherErrorsEndTheValidationUnchanged) {
    givenValidation("validation_sequence, validation_type, validation_first, id_source",
                    "1, 'EXISTS', 'select 1 from no_such_table', 1");
    givenFailing(2, "LATER");
    try {
        ValidatePage(ctx(), kPageId);
        ADD_FAILURE() << "no error";
    } catch (const core::Error& e) {
        EXPECT_EQ(core::findCause<ValidationErrors>(e), nullptr);
        EXPECT_THAT(e.what(), HasSubstr("no_such_table"));
    }
}

// Stands in for the grid: records what it was asked and fails one row.
class FakeGrid : public GridRowValidation {
public:
    std::vector<ValidationResult> ValidateRows(RequestContext&, const GridValidation& v) override {
        asked.push_back(v);
        // A missing message or column becomes an empty string.
        return {{.Message = v.validator.ErrorMessage.value_or(""), .ColumnID = v.column.value_or(""), .RecordID = "r1",
                 .RegionID = v.regionID}};
    }
    // Copies of each GridValidation received, in call order.
    std::vector<GridValidation> asked;
};

// A validation with an id_region goes to the grid instead of running on the page; its results
// follow the page-level ones and encode columnID, recordID and regionID instead of id.
TEST_F(ValidationTest, GridValidationsGoToTheGrid) {
    givenFailing(1, "PAGE_LEVEL");
    givenValidation("validation_sequence, id_region, validation_type, validation_first, associated_column, "
                    "error_message, condition_scope, id_auth, condition_type",
                    std::string("2, '") + kGridId + "', 'ITEM_IS_NOT_NULL', 'AMOUNT', 'AMOUNT', 'No amount', "
                    "'EACH_ROW', 2, 'ALWAYS'");

    FakeGrid grid;
    EXPECT_TRUE(testing::sameJson(failures(&grid), std::string(R"([{"id":"PAGE_LEVEL","title":"failed PAGE_LEVEL"},
        {"title":"No amount","columnID":"AMOUNT","recordID":"r1","regionID":")") + kGridId + R"("}])"));
    // The page-level validation is not sent to the grid; only the region's one is.
    ASSERT_EQ(grid.asked.size(), 1u);
    EXPECT_EQ(grid.asked[0].conditionScope, "EACH_ROW");
    // Scheme 2, the condition scope and the condition are passed on to the grid as they are
    // stored.
    EXPECT_EQ(grid.asked[0].authID, 2);
    EXPECT_EQ(grid.asked[0].condition.Type, "ALWAYS");
    EXPECT_EQ(grid.asked[0].validator.First, "AMOUNT");

    // The grid's own save runs only the region's validations.
    try {
        ValidateGrid(ctx(), kGridId, &grid);
        ADD_FAILURE() << "no failures";
    } catch (const ValidationErrors& e) {
        ASSERT_EQ(e.results().size(), 1u);
        EXPECT_EQ(e.results()[0].RegionID, kGridId);
    }
    // Without the grid's row validation a grid-bound validation cannot pass silently.
    EXPECT_THAT(errorOf([&] { ValidatePage(ctx(), kPageId); }), HasSubstr("grid rows cannot be validated"));
    EXPECT_THAT(errorOf([&] { ValidateGrid(ctx(), kGridId, nullptr); }), HasSubstr("grid rows cannot be validated"));
    // No validation belongs to region ...b2, so no grid is needed.
    EXPECT_NO_THROW(ValidateGrid(ctx(), "00000000-0000-0000-0000-0000000000b2", nullptr));
}

// A request is refused only by a button of this page, or of one of its items, with that name and a
// refusing scheme; a request that names no button passes.
TEST_F(ValidationTest, TheRequestsButtonMustBeAllowed) {
    givenButton(kPageId, "DELETE", "SUBMIT", "false", "3");
    // Without a scheme, yet page kPageId's DELETE is still refused.
    givenButton(kOtherPageId, "DELETE", "SUBMIT", "false");  // another page's button allows nothing here
    givenButton(kPageId, "SAVE", "SUBMIT", "false", "2");
    givenButton(kPageId, "PLAIN", "SUBMIT", "false");
    // Scheme 1 refuses without a message, so the text names the request.
    givenButton(kPageId, "SILENT", "SUBMIT", "false", "1");
    // The same request name on two buttons: one the user may use is enough.
    givenButton(kPageId, "TWIN", "SUBMIT", "false", "3");
    givenButton(kPageId, "TWIN", "DYNAMIC", "false", "2");
    givenItem("P7_X");
    given(std::string("insert into button.t_buttons (id_item, static_id, button_action, id_auth) "
                      "select id, 'ITEM_BUTTON', 'SUBMIT', 3 from item.t_page_items where name = 'P7_X'"));

    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"DELETE", "Only managers may do that"},
        {"ITEM_BUTTON", "Only managers may do that"},
        {"SILENT", "Request SILENT is not authorized"},
        {"SAVE", "no error"},
        {"PLAIN", "no error"},
        {"TWIN", "no error"},
        {"NO_SUCH_BUTTON", "no error"},
        {std::nullopt, "no error"},
    };
    for (const auto& [req, expected] : cases) {
        SCOPED_TRACE(req.value_or("no request"));
        request(req);
        EXPECT_EQ(errorOf([&] { CheckRequestAuthorization(ctx(), kPageId); }), expected);
    }
    // The refusal has its own exception type, RequestRefusedError.
    request("DELETE");
    EXPECT_THROW(CheckRequestAuthorization(ctx(), kPageId), RequestRefusedError);
}

}  // namespace
}  // namespace lumo::validation
