/*
 * Loads the processes of a page and of the application from the repository and runs them in
 * sequence order. The three loaders turn rows into process objects, and PerformProcess merges,
 * sorts and runs them. Page and application processes share runBlock, which checks the scheme and
 * the condition before using the data-source transaction. Outputs go straight into the session
 * values, and a commit replaces the source's transaction with a new one for the processes that
 * follow.
 */
#include "process/process.hpp"

#include <algorithm>

#include "authriz/is_authorized.hpp"
#include "core/error.hpp"
#include "process/rest.hpp"
#include "rowread/rowread.hpp"
#include "utils/row_values.hpp"
#include "utils/to_string.hpp"

namespace lumo::process {

namespace {

using init::db::pg::Result;

// The repository's columns, read as the process records keep them.
int64_t intColumn(const Result& r, int row, int col) { return rowread::int64(r, row, col).value_or(0); }
// NULL columns read as 0 and false, so an unset sequence sorts as 0 and an unset flag is off.
bool boolColumn(const Result& r, int row, int col) { return rowread::boolean(r, row, col).value_or(false); }

// An empty request name is bound as no value rather than as an empty text.
init::db::pg::Param requestParam(const std::string& requestName) {
    if (requestName.empty()) return std::nullopt;
    return requestName;
}

// What page and application processes share: the data source, the scheme, the
// condition, the executor, the outputs and the mid-request commit.
struct BlockRun {
    // The reference members point at the fields of the process being run, so a BlockRun is valid
    // only for the one runBlock call.
    const std::string& id;
    const std::string& name;
    const std::optional<int64_t>& sourceID;
    const std::optional<int64_t>& authID;
    const condition::Condition& cond;
    init::ds::ExecOptions options;
    const std::optional<std::string>& errorMsg;
    bool commit;
    bool traced;       // page processes trace their steps
    bool noDataError;  // page processes may insist on outputs
};

// False when the scheme or the condition keeps the process from running.
bool runBlock(RequestContext& ctx, BlockRun run) {
    // The transaction is taken before the checks because the condition may query it; a refusal by
    // scheme or condition returns false and does nothing else.
    auto& diag = ctx.diag();
    if (run.traced) diag.Debug("Process \"" + run.name + "\"");
    std::shared_ptr<init::ds::Tx> tx;
    if (run.sourceID) tx = ctx.GetTx(*run.sourceID);
    if (!authriz::IsAuthorized(ctx, run.authID, authriz::Component{"PROCESS", run.id}).authorized) {
        if (run.traced) diag.Debug("Authorization not passed. Not performing process: " + run.name);
        return false;
    }
    utils::TextMap& values = ctx.session().RawValues();
    // The condition gets the raw session values and the source's transaction, which is null when
    // the process has no source.
    if (!run.cond.Check(values, tx.get())) {
        if (run.traced) diag.Debug("Condition not passed. Not performing process: " + run.name);
        return false;
    }
    if (run.traced) diag.Debug("Condition passed");
    // A process without a source fails only here, after passing both checks, so a refused process
    // without a source stays silent.
    if (!tx) throw core::Error("process \"" + run.name + "\" has no data source");

    utils::TextMap outputs;
    try {
        outputs = tx->GetExecutor(std::move(run.options))->ExecuteProcess(values);
    } catch (const core::Error& e) {
        // Called inside this handler because rethrowWithMessage rethrows the exception being
        // handled.
        rethrowWithMessage(e, run.errorMsg);
    }
    // Only page processes flagged for it fail on empty output, with SQLSTATE 02000, the standard
    // no-data code; it is thrown outside the try, so the process's own error message does not
    // replace it.
    if (outputs.empty() && run.noDataError) {
        throw core::PgServerError("The process returned no rows", "Page process" + run.name, "", "02000");
    }
    // Outputs reach the session before any commit, so later processes see them whether or not this
    // one commits.
    for (auto& [name, value] : outputs) ctx.session().Put(name, std::move(value));
    if (run.commit) {
        // A new transaction is opened right after the commit so later processes on the same source
        // still have a live one; sourceID is set here because tx exists only when it is.
        tx->Commit(ctx.session().RawValues());
        ctx.NewTx(*run.sourceID);
    }
    return true;
}

}  // namespace

// Must run while a core::Error is being handled: the bare throw rethrows it, and outside a handler
// it would end the program. A server-raised error with errorMsg "Amount too large" surfaces as
// that text; an error of any other kind, or any error when errorMsg is absent, is rethrown
// unchanged.
void rethrowWithMessage(const core::Error& error, const std::optional<std::string>& errorMsg) {
    // Only errors the database server raised: those are the ones a developer's own
    // message is meant to explain (a check constraint, a RAISE in the block).
    if (errorMsg && core::is<core::PgServerError>(error)) throw core::Error(*errorMsg);
    throw;
}

// A refused process returns no result, so it leaves the message and modal flag of earlier
// processes in place.
std::optional<ProcResult> standartProc::perform(RequestContext& ctx) {
    const bool ran = runBlock(ctx, BlockRun{
                                       .id = id,
                                       .name = name,
                                       .sourceID = sourceID,
                                       .authID = authID,
                                       .cond = cond,
                                       .options = init::ds::ExecOptions{.Type = sourceType,
                                                                        .Code = code,
                                                                        .Input = input,
                                                                        .Output = output,
                                                                        .Named = namedBinds},
                                       .errorMsg = errorMsg,
                                       .commit = commit,
                                       .traced = true,
                                       .noDataError = noDataErr,
                                   });
    if (!ran) return std::nullopt;
    return ProcResult{successMsg, acceptModal, modalRetItems};
}

// The outcome is dropped: an application process never reports a result, so it never changes the
// message shown.
std::optional<ProcResult> globalProc::perform(RequestContext& ctx) {
    runBlock(ctx, BlockRun{
                      .id = id,
                      .name = name,
                      .sourceID = sourceID,
                      .authID = authID,
                      .cond = cond,
                      .options = init::ds::ExecOptions{.Type = "SQL",
                                                       .Code = code,
                                                       .Input = input,
                                                       .Output = output,
                                                       .Named = namedBinds},
                      .errorMsg = errorMsg,
                      .commit = commit,
                      .traced = false,
                      .noDataError = false,
                  });
    return std::nullopt;
}

// Reads one process per row in the order the function returns them, and PerformProcess sorts them
// later. The indexes follow the select list; columns 8 to 12 hold the condition, which conditionAt
// reads as a group.
Processes getPageProcesses(RequestContext& ctx, const std::string& pageId, const std::string& point,
                           const std::string& requestName) {
    auto r = ctx.repo().exec(
        "select id, process_name, process_code, input_parameters, output_parameters, accept_modal, success_message, "
        "error_message, condition_type, condition_first, condition_first_input, condition_second, "
        "condition_second_input, commit_tx, process_seq, id_source, id_auth, modal_return_params, named_binds, "
        "no_data_error, source_type from page.get_processings($1, $2, $3)",
        {pageId, point, requestParam(requestName)});
    Processes out;
    for (int i = 0; i < r.rows(); ++i) {
        auto p = std::make_unique<standartProc>();
        p->id = rowread::textOrEmpty(r, i, 0);
        p->name = rowread::textOrEmpty(r, i, 1);
        p->code = rowread::textOrEmpty(r, i, 2);
        p->input = rowread::textArray(r, i, 3);
        p->output = rowread::textArray(r, i, 4);
        p->acceptModal = boolColumn(r, i, 5);
        p->successMsg = rowread::textOrEmpty(r, i, 6);
        p->errorMsg = r.optText(i, 7);
        p->commit = boolColumn(r, i, 13);
        p->sequence = intColumn(r, i, 14);
        p->sourceID = rowread::int64(r, i, 15);
        p->authID = rowread::int64(r, i, 16);
        p->modalRetItems = rowread::textArray(r, i, 17);
        p->namedBinds = boolColumn(r, i, 18);
        p->noDataErr = boolColumn(r, i, 19);
        p->sourceType = rowread::textOrEmpty(r, i, 20);
        // Read last because the condition is built with the namedBinds value read just above.
        p->cond = rowread::conditionAt(r, i, 8, p->namedBinds);
        out.push_back(std::move(p));
    }
    return out;
}

// Same mapping as the page loader over a shorter select list, with no modal, success message,
// no-data flag or source type; the condition starts at column 6.
Processes getAppProcesses(RequestContext& ctx, const std::string& point, const std::string& requestName) {
    auto r = ctx.repo().exec(
        "select id, process_name, process_code, input_parameters, output_parameters, error_message, condition_type, "
        "condition_first, condition_first_input, condition_second, condition_second_input, commit_tx, process_seq, "
        "id_source, id_auth, named_binds from app.get_processings($1, $2)",
        {point, requestParam(requestName)});
    Processes out;
    for (int i = 0; i < r.rows(); ++i) {
        auto p = std::make_unique<globalProc>();
        p->id = rowread::textOrEmpty(r, i, 0);
        p->name = rowread::textOrEmpty(r, i, 1);
        p->code = rowread::textOrEmpty(r, i, 2);
        p->input = rowread::textArray(r, i, 3);
        p->output = rowread::textArray(r, i, 4);
        p->errorMsg = r.optText(i, 5);
        p->commit = boolColumn(r, i, 11);
        p->sequence = intColumn(r, i, 12);
        p->sourceID = rowread::int64(r, i, 13);
        p->authID = rowread::int64(r, i, 14);
        p->namedBinds = boolColumn(r, i, 15);
        p->cond = rowread::conditionAt(r, i, 6, p->namedBinds);
        out.push_back(std::move(p));
    }
    return out;
}

// The condition spans columns 21 to 25, so id_auth is column 26.
Processes getRestCalls(RequestContext& ctx, const std::string& pageId, const std::string& point,
                       const std::string& requestName) {
    auto r = ctx.repo().exec(
        "select id, id_source, rest_name, rest_seq, url_address, http_method, http_headers, query_params, "
        "payload_type, payload_params, payload_source, payload_source_input, resp_type, resp_params, resp_source, "
        "resp_source_input, resp_output, success_message, error_message, accept_modal, commit_tx, condition_type, "
        "condition_first, condition_first_input, condition_second, condition_second_input, id_auth, "
        "modal_return_params from page.get_rest_calls($1, $2, $3)",
        {pageId, point, requestParam(requestName)});
    Processes out;
    for (int i = 0; i < r.rows(); ++i) {
        auto p = std::make_unique<restProc>();
        p->id = rowread::textOrEmpty(r, i, 0);
        p->sourceID = rowread::int64(r, i, 1);
        p->name = rowread::textOrEmpty(r, i, 2);
        p->sequence = intColumn(r, i, 3);
        p->url = rowread::textOrEmpty(r, i, 4);
        p->method = rowread::textOrEmpty(r, i, 5);
        // The list columns stay raw JSON text here and are decoded only when the call runs, so a
        // malformed list fails at run time, not while loading.
        p->headers = r.optText(i, 6);
        p->queryPars = r.optText(i, 7);
        p->payloadType = rowread::textOrEmpty(r, i, 8);
        p->payloadPars = r.optText(i, 9);
        p->payloadCode = rowread::textOrEmpty(r, i, 10);
        p->payloadInput = rowread::textArray(r, i, 11);
        p->respType = rowread::textOrEmpty(r, i, 12);
        p->respPars = r.optText(i, 13);
        p->respCode = rowread::textOrEmpty(r, i, 14);
        p->respInput = r.optText(i, 15);
        p->respOutput = rowread::textArray(r, i, 16);
        p->successMsg = rowread::textOrEmpty(r, i, 17);
        p->errorMsg = r.optText(i, 18);
        p->acceptModal = boolColumn(r, i, 19);
        p->commit = boolColumn(r, i, 20);
        // REST calls have no named binds: their statements run as written.
        p->cond = rowread::conditionAt(r, i, 21, std::nullopt);
        p->authID = rowread::int64(r, i, 26);
        p->modalRetItems = rowread::textArray(r, i, 27);
        out.push_back(std::move(p));
    }
    return out;
}

// Every process is loaded before any runs, so a loading error stops the request before anything
// executes.
ProcResult PerformProcess(RequestContext& ctx, const std::string& pageId, const std::string& point,
                          const GridProcessLoader& gridProcesses) {
    auto& diag = ctx.diag();
    const std::string requestName = ctx.session().Get("REQUEST");
    diag.Debug("Process point:" + point);
    if (!requestName.empty()) diag.Debug("Process request: " + requestName);

    diag.Info("> Fetching page processes");
    Processes all = getPageProcesses(ctx, pageId, point, requestName);
    for (auto& p : getRestCalls(ctx, pageId, point, requestName)) all.push_back(std::move(p));
    if (gridProcesses) {
        for (auto& p : gridProcesses(ctx, pageId, point)) all.push_back(std::move(p));
    }
    diag.Info("< Fetching processes");
    diag.Info("> Fetching app processes");
    for (auto& p : getAppProcesses(ctx, point, requestName)) all.push_back(std::move(p));
    diag.Info("< Fetching app processes");

    // The stable sort keeps the load order among equal sequences: page processes, REST calls, grid
    // processes, then application processes. Example: a page process at 10, a REST call at 5 and
    // an application process at 10 run as REST call, page process, application process.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a->getSequence() < b->getSequence(); });

    ProcResult combined;
    diag.Info("> Runing processes");
    for (auto& p : all) {
        // Checked before each process, so a cancelled request stops between processes instead of
        // starting the next one.
        ctx.checkCancelled();
        std::optional<ProcResult> r = p->perform(ctx);
        if (!r) continue;
        // The last process that reports a result sets the message and the modal flag, even with an
        // empty message, while items accumulate. Example: {"Saved", true, [P1_A]} then {"Done",
        // false, [P1_B]} combine to {"Done", false, [P1_A, P1_B]}.
        combined.Message = std::move(r->Message);
        combined.CloseModal = r->CloseModal;
        combined.Items.insert(combined.Items.end(), r->Items.begin(), r->Items.end());
    }
    diag.Info("< Runing processes");
    return combined;
}

void executeProcessQuery(RequestContext& ctx, init::ds::Tx& tx, const std::string& sql, const xsql::BindValues& args,
                         const std::vector<std::string>& outputs) {
    auto rows = tx.Query(sql, args);
    xsql::RowsCloser closer(*rows);
    const size_t columns = rows->columns().size();
    // With no outputs the rows are still read but nothing is stored, and columns beyond the
    // outputs are ignored. Example: 3 outputs and a 2-column result fail with "Query returned 2
    // arguments, while expecting 3".
    if (!outputs.empty() && columns < outputs.size()) {
        throw core::Error("Query returned " + std::to_string(columns) + " arguments, while expecting " +
                          std::to_string(outputs.size()));
    }
    session::Session& session = ctx.session();
    while (rows->next()) {
        std::vector<xsql::Value> values = utils::RowValues(*rows);
        // values[i] is in range because the column count was checked against the outputs above.
        for (size_t i = 0; i < outputs.size(); ++i) session.Put(outputs[i], utils::ToString(values[i]));
    }
}

}  // namespace lumo::process
