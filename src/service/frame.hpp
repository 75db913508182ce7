#pragma once
// The frame every handler runs inside.
//
// It builds the request's context (trace, data-source table, authorization cache,
// cancellation), runs the handler's steps, and answers. A step that fails throws; the
// `Failure` given with the step says how the request is answered then (status, entry,
// trace line, whether the data sources roll back first). The success path ends with
// `commitAndAnswer`: session saved, answer encoded, data sources committed (the session
// saved once more when their cleanup procedures changed its values), repository
// committed. Whatever is still open when the frame ends rolls back, on every path.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/url.hpp"
#include "http/message.hpp"
#include "init/db/pg/pool.hpp"
#include "request/request_context.hpp"
#include "service/envelope.hpp"
#include "service/mux.hpp"
#include "validation/result.hpp"

namespace lumo::service {

using request::RequestContext;

// Which parts a kind of request carries.
struct FrameKind {
    bool dataSources = false;         // page, action and download requests
    bool authorizationCache = false;  // show-page and process-page
};
inline constexpr FrameKind kPageFrame{.dataSources = true, .authorizationCache = true};
inline constexpr FrameKind kDataFrame{.dataSources = true, .authorizationCache = false};
inline constexpr FrameKind kPlainFrame{};

// How a failed step is answered: with `status` and the entry parseError makes of the
// error, unless a title is given (the error's text then becomes the detail).
class Failure {
public:
    explicit Failure(int status) : status_(status) {}
    // The entry's title; the error's text becomes its detail.
    Failure& titled(std::string title) {
        title_ = std::move(title);
        return *this;
    }
    // An error trace line: "%s" or "%v" in `format` is replaced by the error's text;
    // a format without one is written as it is.
    Failure& traced(std::string format) {
        trace_ = std::move(format);
        return *this;
    }
    // The data sources roll back before the answer; a failed rollback makes it 500.
    Failure& rollingBack() {
        rollback_ = true;
        return *this;
    }

    int status() const { return status_; }
    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& trace() const { return trace_; }
    bool rollback() const { return rollback_; }

private:
    int status_;
    std::optional<std::string> title_;
    std::optional<std::string> trace_;
    bool rollback_ = false;
};

// Shorthands for the common answers.
inline Failure fail(int status) { return Failure(status); }
// "through handleError": the data sources roll back first.
inline Failure failRollingBack(int status) { return Failure(status).rollingBack(); }

// Ends the request with an answer of its own (an error, or a redirect such as 307).
// Thrown by steps; the frame sends it.
class EarlyAnswer : public std::exception {
public:
    EarlyAnswer(ServiceResponse response, bool rollbackDataSources)
        : response_(std::move(response)), rollback_(rollbackDataSources) {}
    const char* what() const noexcept override { return "early answer"; }
    const ServiceResponse& response() const { return response_; }
    bool rollbackDataSources() const { return rollback_; }

private:
    ServiceResponse response_;
    bool rollback_;
};

// "%s"/"%v" of `format` replaced by `text` (`format` unchanged when neither occurs).
std::string fillIn(std::string_view format, std::string_view text);

class Frame {
public:
    Frame(RequestContext& ctx, http::Request& req, http::Response& res, const ServiceOptions& options,
          std::shared_ptr<init::db::pg::Pool> pool)
        : ctx_(ctx), req_(req), res_(res), options_(options), pool_(std::move(pool)) {}

    RequestContext& ctx() { return ctx_; }
    diag::Diagnostic& diag() { return ctx_.diag(); }
    http::Request& req() { return req_; }
    http::Response& res() { return res_; }
    const ServiceOptions& options() const { return options_; }
    const std::shared_ptr<init::db::pg::Pool>& pool() const { return pool_; }

    // Runs `step`; when it throws, the request is answered as `how` says.
    template <class Step>
    auto attempt(Step&& step, const Failure& how) -> std::invoke_result_t<Step> {
        try {
            return std::forward<Step>(step)();
        } catch (const EarlyAnswer&) {
            throw;
        } catch (const std::exception& e) {
            raise(how, e);
        }
    }
    // Answers as `how` says for `cause`; validation errors are answered 400 with their
    // list, whatever `how` says.
    [[noreturn]] void raise(const Failure& how, const std::exception& cause);
    // Answers `status` with one entry titled `title` (an error of the handler's own).
    [[noreturn]] void refuse(int status, std::string title, std::string detail = "");
    // Answers `response` as it is (a redirect, a 400 with a branch).
    [[noreturn]] void answer(ServiceResponse response);

    // The URL's query parameters; with `takeDebug`, the first non-empty `debug` value
    // sets the trace level and the parameter is removed.
    core::url::QueryValues queryValues(bool takeDebug);
    // Begins the repository transaction (500 with the error's entry when it cannot).
    void openRepository();

    // The success path's end (see the file comment). `encode` makes the answer's JSON.
    // With `traced`, each step writes its "> " and "< " lines and the last line "Done".
    ServiceResponse commitAndAnswer(const std::function<std::string()>& encode, bool traced = true);
    // The same without an envelope: session saved, data sources and repository
    // committed (downloads send their file afterwards).
    void commitAll(bool traced = false);

private:
    // Validation errors: the data sources roll back and the list is answered 400.
    [[noreturn]] void answerInvalid(const validation::ValidationErrors& invalid);
    void saveSession(bool traced);
    // Data sources committed (the session stored again when their cleanup procedures
    // changed its values), then the repository.
    void commitTransactions(bool traced);

    RequestContext& ctx_;
    http::Request& req_;
    http::Response& res_;
    const ServiceOptions& options_;
    std::shared_ptr<init::db::pg::Pool> pool_;
};

// The steps of one handler. It returns the answer to send, or nothing when it has
// written the response itself (a file, a script).
using HandlerBody = std::function<std::optional<ServiceResponse>(Frame&)>;

// Runs `body` inside a new request frame of `kind` and answers. `sources` is the
// data-source registry the request's transactions come from.
void runInFrame(const FrameKind& kind, const std::shared_ptr<init::db::pg::Pool>& pool,
                const ServiceOptions& options, http::Request& req, http::Response& res, const HandlerBody& body,
                const init::ds::Registry& sources = init::ds::registry());

}  // namespace lumo::service
