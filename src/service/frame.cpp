/*
 * Implements the request frame. runInFrame builds the RequestContext, runs the handler body, and
 * sends whatever answer comes back or is thrown as an EarlyAnswer. raise, refuse, answer and
 * answerInvalid all end by throwing EarlyAnswer, which carries whether the data sources roll back
 * before sending. Success paths save the session and then commit the data sources and the
 * repository, through commitAll or through commitAndAnswer, which encodes the JSON between those
 * two steps.
 */
#include "service/frame.hpp"

#include <chrono>

#include "page/protection.hpp"
#include "service/respond.hpp"
#include "validation/result.hpp"

namespace lumo::service {

// "%s" is tried before "%v", and only its first occurrence is replaced: fillIn("a %v b %s", "x")
// gives "a %v b x".
std::string fillIn(std::string_view format, std::string_view text) {
    for (std::string_view verb : {"%s", "%v"}) {
        if (auto at = format.find(verb); at != std::string_view::npos) {
            std::string out(format.substr(0, at));
            out += text;
            out += format.substr(at + verb.size());
            return out;
        }
    }
    return std::string(format);
}

void Frame::raise(const Failure& how, const std::exception& cause) {
    // When core::findCause finds ValidationErrors in the error, answerInvalid throws its own 400
    // answer, so `how` has no effect at all.
    if (auto* err = dynamic_cast<const core::Error*>(&cause)) {
        if (auto* invalid = core::findCause<validation::ValidationErrors>(*err)) answerInvalid(*invalid);
    }
    if (how.trace()) diag().Error(fillIn(*how.trace(), cause.what()));
    ServiceError entry;
    // With a title, the detail is the raw what() text; without one, parseError decides the whole
    // entry.
    if (how.title()) {
        entry.title = *how.title();
        entry.detail = cause.what();
    } else {
        entry = parseError(cause);
    }
    ServiceResponse r;
    r.code = how.status();
    r.errors = std::vector<ServiceError>{std::move(entry)};
    // The rollback itself is not done here: runInFrame performs it after catching this exception,
    // when the flag is set.
    throw EarlyAnswer(std::move(r), how.rollback());
}

void Frame::answerInvalid(const validation::ValidationErrors& invalid) {
    // Nothing of a refused submission is kept: the data sources roll back, and when
    // that fails the rollback's error is the answer.
    if (ctx_.hasDataSources()) {
        // The rollback is done here rather than through the flag, so both throws carry false; a
        // failed rollback turns the 400 into a 500 with the rollback's own entry.
        try {
            ctx_.txs().RollbackAll();
        } catch (const std::exception& e) {
            ServiceResponse r;
            r.code = 500;
            r.errors = std::vector<ServiceError>{parseError(e)};
            throw EarlyAnswer(std::move(r), false);
        }
    }
    ServiceResponse r;
    r.code = 400;
    r.rawErrors = invalid.encoded();
    throw EarlyAnswer(std::move(r), false);
}

void Frame::refuse(int status, std::string title, std::string detail) {
    ServiceResponse r;
    r.code = status;
    r.errors = std::vector<ServiceError>{ServiceError{.title = std::move(title), .detail = std::move(detail)}};
    throw EarlyAnswer(std::move(r), false);
}

void Frame::answer(ServiceResponse response) { throw EarlyAnswer(std::move(response), false); }

core::url::QueryValues Frame::queryValues(bool takeDebug) {
    auto values = core::url::parseQueryValues(req_.rawQuery);
    if (takeDebug) {
        // An empty `debug` value leaves the trace level as it is, yet the parameter is still
        // removed.
        if (const std::string* level = core::url::firstValue(values, "debug"); level && !level->empty()) {
            diag().SetDebug(*level);
        }
        // Never a session value, whatever it holds.
        values.erase("debug");
    }
    return values;
}

void Frame::openRepository() {
    attempt([&] { ctx_.openRepository(pool_); }, fail(500));
}

void Frame::saveSession(bool traced) {
    // Before a session has been put into the context, for example on logout, there is nothing to
    // save.
    if (!ctx_.hasSession()) return;
    if (traced) diag().Info("> Saving session state");
    attempt([&] { ctx_.session().Commit(ctx_.repo()); },
            failRollingBack(500).traced("Error saving session state: %s"));
    if (traced) diag().Info("< Saving session state");
}

void Frame::commitTransactions(bool traced) {
    if (ctx_.hasDataSources()) {
        if (traced) diag().Info("> App session commit");
        utils::TextMap noSession;
        utils::TextMap& values = ctx_.hasSession() ? ctx_.session().RawValues() : noSession;
        // The session's raw values are passed so cleanup procedures can change them; the returned
        // flag says whether they did.
        const bool changed =
            attempt([&] { return ctx_.txs().CommitAll(values); }, fail(500).traced("Error during commit: %s"));
        // Cleanup procedures wrote values after the session was saved: store them too.
        if (changed && ctx_.hasSession()) {
            attempt([&] { ctx_.session().Commit(ctx_.repo()); },
                    fail(500).traced("Error saving session state: %s"));
        }
        if (traced) diag().Info("< App session commit");
    }
    if (traced) diag().Info("> KVEL session commit");
    // The repository is committed on every call and always last, even for frames without data
    // sources.
    attempt([&] { ctx_.repo().Commit(); }, fail(500).traced("Error during commit: %s"));
    if (traced) diag().Info("< KVEL session commit");
}

void Frame::commitAll(bool traced) {
    saveSession(traced);
    commitTransactions(traced);
}

ServiceResponse Frame::commitAndAnswer(const std::function<std::string()>& encode, bool traced) {
    // The data sources commit only after the JSON is made, so an encoding failure rolls them back
    // rather than leaving committed work behind an error answer.
    saveSession(traced);
    if (traced) diag().Info("> Marshaling response");
    std::string json = attempt(encode, failRollingBack(500).traced("Error marhslin json: %s"));
    if (traced) diag().Info("< Marshaling response");
    commitTransactions(traced);
    ServiceResponse r;
    r.code = 200;
    r.data = std::move(json);
    if (traced) diag().Info("Done");
    return r;
}

namespace {

// Rolls the data sources back before an error answer; a failed rollback turns the
// answer into 500 and is written to the trace, the entry stays the original error.
void rollBackFor(RequestContext& ctx, ServiceResponse& answer) {
    if (!ctx.hasDataSources()) return;
    try {
        // A failed rollback changes only the status to 500; the entries still describe the
        // original error.
        ctx.txs().RollbackAll();
    } catch (const std::exception& e) {
        ctx.diag().Error(std::string("Error during rollback: ") + e.what());
        answer.code = 500;
    }
}

}  // namespace

void runInFrame(const FrameKind& kind, const std::shared_ptr<init::db::pg::Pool>& pool,
                const ServiceOptions& options, http::Request& req, http::Response& res, const HandlerBody& body,
                const init::ds::Registry& sources) {
    auto diag = std::make_shared<diag::Diagnostic>(std::chrono::system_clock::now(), pool, options.debugTraceAllowed);
    // A request without its own cancellation token gets a fresh one.
    RequestContext ctx(std::move(diag), req.cancel ? req.cancel : core::CancelToken::make());
    if (kind.dataSources) ctx.withDataSources(sources);
    if (kind.authorizationCache) ctx.withAuthorizationCache();
    ctx.setPageProtection(page::RepositoryPages(ctx));
    Frame frame(ctx, req, res, options, pool);

    std::optional<ServiceResponse> answer;
    try {
        answer = body(frame);
    } catch (const EarlyAnswer& early) {
        answer = early.response();
        if (early.rollbackDataSources()) rollBackFor(ctx, *answer);
    } catch (const std::exception& e) {
        // A failure no step answered for: 500 with its entry, data sources rolled back
        // (validation errors: 400 with their list).
        try {
            // raise always throws an EarlyAnswer, which the inner catch takes; failRollingBack
            // makes the data sources roll back, unless validation errors take over with their own
            // rollback.
            frame.raise(failRollingBack(500), e);
        } catch (const EarlyAnswer& early) {
            answer = early.response();
            if (early.rollbackDataSources()) rollBackFor(ctx, *answer);
        }
    }
    // No answer means the body has already written the response itself, as downloads do.
    if (answer) sendResponse(*answer, res);
    // ctx ends here: whatever is still open rolls back.
}

}  // namespace lumo::service
