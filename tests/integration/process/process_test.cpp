// Page, application and REST processes run together on a real repository and data
// source.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "fixture.hpp"
#include "http_peer.hpp"
#include "process/process.hpp"

namespace lumo::process {
namespace {

using testing::HttpPeer;
using testing::kPageId;

class ProcessTest : public testing::PageEngineTest {
protected:
    void pageProcesses(const std::string& rows) {
        // Rows give the fourteen listed columns from process_name to no_data_error, in order. The
        // select puts the page id and the PROCESS point in front.
        db_->exec(std::string("insert into page.t_page_processes (id_page, process_point, process_name, process_seq, "
                              "id_source, process_code, input_parameters, output_parameters, success_message, "
                              "accept_modal, modal_return_params, condition_type, condition_first, commit_tx, "
                              "error_message, no_data_error) select '") +
                  kPageId + "', 'PROCESS', * from (values " + rows + ") v");
    }
};

TEST_F(ProcessTest, MergedListRunsInSequenceAndTheLastResultDecidesTheMessage) {
    HttpPeer peer;
    // The REST call gets an empty JSON object back.
    peer.setReply({.body = "{}"});
    // Each process appends its letter to TRACE, so the value spells the order they ran in.
    db_->exec(
        "insert into app.t_app_processes (process_point, request_name, process_name, process_seq, id_source, "
        "process_code, input_parameters, output_parameters) values "
        "('PROCESS', null, 'app', 5, 1, 'select coalesce($1, '''') || ''A''', '{TRACE}', '{TRACE}'),"
        "('PROCESS', 'OTHER', 'other request', 1, 1, 'select ''Z''', '{}', '{TRACE}'),"
        "('SHOW', null, 'other point', 2, 1, 'select ''S''', '{}', '{TRACE}')");
    // Processes from both lists run together in seq order: app 5, page 10, REST 20, false
    // condition 30. OTHER needs another request and SHOW belongs to another point. By seq 30 TRACE
    // is no longer null, so ITEM_IS_NULL keeps X from running.
    pageProcesses(
        "('page', 10, 1, 'select $1 || ''P''', '{TRACE}'::text[], '{TRACE}'::text[], 'page done', true, "
        "  '{P1}'::text[], null, null, false, null, false),"
        "('false condition', 30, 1, 'select ''X''', '{}', '{TRACE}', 'never', true, '{X1}', 'ITEM_IS_NULL', "
        "  'TRACE', false, null, false)");
    // The REST call sends TRACE as query parameter t. It then binds TRACE to the resp_source query
    // and writes the answer back to TRACE.
    db_->exec(std::string("insert into page.t_rest_calls (id_page, process_point, id_source, rest_name, rest_seq, "
                          "url_address, http_method, query_params, resp_type, resp_source, resp_source_input, "
                          "resp_output, success_message, accept_modal, modal_return_params) values ('") +
              kPageId + "', 'PROCESS', 1, 'rest', 20, '" + peer.url("/log") +
              R"(', 'GET', '[{"key":"t","type":"ITEM","value":"TRACE"}]', 'SQL', 'select $1 || ''R''', )"
              R"('[{"type":"ITEM","value":"TRACE"}]', '{TRACE}', 'rest done', false, '{R1,R2}'))");

    // REQUEST SAVE is what leaves the OTHER process out.
    auto ctx = request({{"REQUEST", "SAVE"}});
    const ProcResult result = PerformProcess(*ctx, kPageId, "PROCESS");

    EXPECT_EQ(ctx->session().Get("TRACE"), "APR");
    ASSERT_EQ(peer.seen().size(), 1u);
    EXPECT_EQ(peer.seen()[0].target, "/log?t=AP");  // the call saw the earlier outputs
    // The message and the false flag both match the REST call, the last to run. The return values
    // of every process that ran are joined in order: P1, then R1 and R2.
    EXPECT_EQ(result, (ProcResult{"rest done", false, {"P1", "R1", "R2"}}));
}

TEST_F(ProcessTest, NoProcessLeavesAnEmptyResult) {
    pageProcesses(
        "('false condition', 1, 1, 'select ''X''', '{}'::text[], '{TRACE}'::text[], 'never', true, '{X1}'::text[], "
        "'NEVER', null, false, null, false)");
    auto ctx = request();
    // With its only process excluded, the result is empty and TRACE is never written.
    EXPECT_EQ(PerformProcess(*ctx, kPageId, "PROCESS"), ProcResult{});
    EXPECT_EQ(ctx->session().Get("TRACE"), "");
}

TEST_F(ProcessTest, CommittedWorkSurvivesALaterFailure) {
    db_->exec("create table t_log (v text)");
    // commit_tx true on the first process keeps its insert. The second process works in a new
    // transaction that is still open when the third divides by zero.
    pageProcesses(
        "('commit', 1, 1, 'insert into t_log values (''kept'')', '{}'::text[], '{}'::text[], null, false, "
        "  '{}'::text[], null, null, true, null, false),"
        "('after', 2, 1, 'insert into t_log values (''lost'')', '{}', '{}', null, false, '{}', null, null, false, "
        "  null, false),"
        "('fails', 3, 1, 'select 1/0', '{}', '{X}', null, false, '{}', null, null, false, null, false)");
    {
        auto ctx = request();
        // The second process ran on the fresh transaction, so the third one is the failure.
        EXPECT_THROW(
            {
                try {
                    PerformProcess(*ctx, kPageId, "PROCESS");
                } catch (const core::PgServerError& e) {
                    // The server's own text is checked, and then the error is thrown on to
                    // EXPECT_THROW.
                    EXPECT_EQ(e.serverMessage(), "division by zero");
                    throw;
                }
            },
            core::PgServerError);
    }  // the request ends: whatever is open rolls back
    // Only the committed row is left.
    EXPECT_EQ(query("select string_agg(v, ',') from t_log"), "kept");
}

TEST_F(ProcessTest, ErrorsOfPageProcesses) {
    struct Case {
        const char* name;
        const char* code;
        const char* errorMessage;  // SQL literal or null
        bool noDataError;
        // Expected: the error's text (empty: no error), and for server errors its fields.
        std::string error;
        std::string serverMessage, detail, sqlstate;
    };
    // no_data_error turns an empty result into a server error with SQLSTATE 02000 and a detail
    // that joins "Page process" and the name. Without it an empty result is accepted and the
    // success message stands. error_message replaces a server error with its own plain text, so no
    // server fields remain. Otherwise the text reads "ERROR: <message> (SQLSTATE <code>)".
    const Case cases[] = {
        {"no rows with the no-data check", "select 1 where false", "null", true,
         "ERROR: The process returned no rows (SQLSTATE 02000)", "The process returned no rows", "Page processp1",
         "02000"},
        {"no rows without the check", "select 1 where false", "null", false, "", "", "", ""},
        {"own message replaces a server error", "select 1/0", "'Could not divide'", false, "Could not divide", "",
         "", ""},
        {"server error without own message", "select 1/0", "null", false,
         "ERROR: division by zero (SQLSTATE 22012)", "division by zero", "", "22012"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs with only one process.
        db_->exec("delete from page.t_page_processes");
        pageProcesses(std::string("('p1', 1, 1, '") + c.code + "', '{}'::text[], '{X}'::text[], 'ok', false, " +
                      "'{}'::text[], null, null, false, " + c.errorMessage + ", " + (c.noDataError ? "true" : "false") +
                      ")");
        auto ctx = request();
        try {
            ProcResult r = PerformProcess(*ctx, kPageId, "PROCESS");
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(r.Message, "ok");
        } catch (const core::Error& e) {
            EXPECT_EQ(e.what(), c.error);
            auto server = dynamic_cast<const core::PgServerError*>(&e);
            // A server error is expected exactly when the case gives a server message.
            EXPECT_EQ(server != nullptr, !c.serverMessage.empty());
            if (server) {
                EXPECT_EQ(server->serverMessage(), c.serverMessage);
                EXPECT_EQ(server->detail(), c.detail);
                EXPECT_EQ(server->sqlstate(), c.sqlstate);
            }
        }
    }
}

}  // namespace
}  // namespace lumo::process
