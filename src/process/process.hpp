#pragma once
// Processes: the server-side actions of an application run at a process point of a
// request ("SHOW" before a page is rendered, "PROCESS" after a submission was
// validated, "AJAX" for a process action).
//
// The page's processes, its REST calls, its grid processes and the application-wide
// processes of the point are merged into one list ordered by sequence and run one after
// another on the request's data-source transactions. Their outputs land in the session
// values, so a later process sees what an earlier one produced; the last process that
// reports a result decides the message shown.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "condition/condition.hpp"
#include "init/ds/tx.hpp"
#include "request/request_context.hpp"
#include "xsql/value/bind_value.hpp"

namespace lumo::process {

using request::RequestContext;

struct ProcResult {
    std::string Message;
    bool CloseModal = false;            // the front-end closes the modal dialog the page runs in
    std::vector<std::string> Items{};   // items whose values the response returns

    friend bool operator==(const ProcResult&, const ProcResult&) = default;
};

class Process {
public:
    virtual ~Process() = default;
    virtual int64_t getSequence() const = 0;
    // Runs the process unless its scheme refuses it or its condition is false; a
    // result only from the kinds that report one. Errors end PerformProcess.
    virtual std::optional<ProcResult> perform(RequestContext& ctx) = 0;
};
using Processes = std::vector<std::unique_ptr<Process>>;

// The grid processes of a page for a process point, supplied by the interactive grid.
using GridProcessLoader =
    std::function<Processes(RequestContext& ctx, const std::string& pageId, const std::string& point)>;

// Runs every process of the page `pageId` (and of the application) for `point`, in
// order of sequence, for the session value REQUEST. The first error ends the run and is
// thrown; what earlier processes committed stays committed.
ProcResult PerformProcess(RequestContext& ctx, const std::string& pageId, const std::string& point,
                          const GridProcessLoader& gridProcesses = {});

// A page process: a block of SQL or code with input and output items.
struct standartProc final : Process {
    std::string id;
    std::string name;
    std::string code;
    bool acceptModal = false;
    std::vector<std::string> input;
    std::vector<std::string> output;
    std::vector<std::string> modalRetItems;
    bool commit = false;
    std::string successMsg;
    std::optional<std::string> errorMsg;
    int64_t sequence = 0;
    std::optional<int64_t> sourceID;
    std::optional<int64_t> authID;
    bool noDataErr = false;
    std::string sourceType;
    bool namedBinds = false;
    condition::Condition cond;

    int64_t getSequence() const override { return sequence; }
    std::optional<ProcResult> perform(RequestContext& ctx) override;
};

// An application-wide process: like a page process, always SQL, without a result.
struct globalProc final : Process {
    std::string id;
    std::string name;
    std::string code;
    std::vector<std::string> input;
    std::vector<std::string> output;
    bool commit = false;
    std::optional<std::string> errorMsg;
    int64_t sequence = 0;
    std::optional<int64_t> sourceID;
    std::optional<int64_t> authID;
    bool namedBinds = false;
    condition::Condition cond;

    int64_t getSequence() const override { return sequence; }
    std::optional<ProcResult> perform(RequestContext& ctx) override;
};

// The processes stored for a page (or the application) at a point, for a request name
// (empty: only those without one).
Processes getPageProcesses(RequestContext& ctx, const std::string& pageId, const std::string& point,
                           const std::string& requestName);
Processes getAppProcesses(RequestContext& ctx, const std::string& point, const std::string& requestName);
Processes getRestCalls(RequestContext& ctx, const std::string& pageId, const std::string& point,
                       const std::string& requestName);

// Runs `sql` unchanged with `args`; each row in turn puts the text of column i into the
// session value output[i], so the last row's values stay. Fails with "Query returned %v
// arguments, while expecting %v" when the result has fewer columns than outputs.
void executeProcessQuery(RequestContext& ctx, init::ds::Tx& tx, const std::string& sql, const xsql::BindValues& args,
                         const std::vector<std::string>& outputs);

// Rethrows `error` with the process's own message in place of a database server error
// (kept unchanged when there is no such message, or for any other error).
[[noreturn]] void rethrowWithMessage(const core::Error& error, const std::optional<std::string>& errorMsg);

}  // namespace lumo::process
