/*
 * Builds and sends the HTTP request of a REST call and stores what the answer carries in the
 * session. Helpers turn the decoded key/value lists into a URL query, a form body and header
 * lines. restProc::perform checks the scheme and the condition, assembles the call and sends it
 * under the configured limits and the request's cancellation and deadline. It then runs a
 * statement over the answer or picks values out of it, and commits when asked.
 */
#include "process/rest.hpp"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "authriz/is_authorized.hpp"
#include "core/error.hpp"
#include "core/url.hpp"
#include "jmespath/document.hpp"
#include "jmespath/jmespath.hpp"
#include "process/http_client.hpp"
#include "subs/substitute.hpp"
#include "utils/prepare_params.hpp"
#include "utils/row_values.hpp"
#include "utils/to_string.hpp"

namespace lumo::process {

namespace {

// Frees the libcurl URL handle on every exit, including the throws of parseInto, which also
// reports a handle curl_url could not create.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() {
        if (h) curl_url_cleanup(h);
    }
};

void parseInto(UrlHandle& u, const std::string& url) {
    if (!u.h) throw core::Error("REST url: out of memory");
    if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        throw core::Error(std::string("REST url: ") + curl_url_strerror(rc));
    }
}

// The body of a "SQL" payload: the text of the first column of the last row whose first
// column is not NULL.
std::string payloadFromQuery(init::ds::Tx& tx, const std::string& sql, const xsql::BindValues& args) {
    // Example: first-column rows 'a', NULL, 'b' give "b"; rows 'a', NULL give "a"; no rows give an
    // empty body.
    auto rows = tx.Query(sql, args);
    xsql::RowsCloser closer(*rows);
    std::string body;
    while (rows->next()) {
        std::vector<xsql::Value> values = utils::RowValues(*rows);
        if (!values.empty() && !values[0].isNull()) body = utils::ToString(values[0]);
    }
    return body;
}

}  // namespace

void checkUrl(const std::string& url) {
    UrlHandle u;
    parseInto(u, url);
}

std::string addQueryParams(const std::string& url, const std::vector<KeyValueType>& params,
                           const utils::TextMap& values) {
    UrlHandle u;
    parseInto(u, url);
    std::string rawQuery;
    char* query = nullptr;
    if (curl_url_get(u.h, CURLUPART_QUERY, &query, 0) == CURLUE_OK && query != nullptr) {
        rawQuery = query;
        curl_free(query);
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto& [key, list] : core::url::parseQueryValues(rawQuery)) {
        for (auto& v : list) pairs.emplace_back(key, v);
    }
    for (const auto& kv : params) pairs.emplace_back(kv.key, entryValue(kv, values));
    const std::string encoded = core::url::encodeQuery(std::move(pairs));
    // When there are no pairs, passing null clears the query part, so the URL gets no trailing
    // '?'.
    if (CURLUcode rc = curl_url_set(u.h, CURLUPART_QUERY, encoded.empty() ? nullptr : encoded.c_str(), 0);
        rc != CURLUE_OK) {
        throw core::Error(std::string("REST url: ") + curl_url_strerror(rc));
    }
    char* full = nullptr;
    if (CURLUcode rc = curl_url_get(u.h, CURLUPART_URL, &full, 0); rc != CURLUE_OK) {
        throw core::Error(std::string("REST url: ") + curl_url_strerror(rc));
    }
    std::string out(full);
    curl_free(full);
    return out;
}

std::string formBody(const std::vector<KeyValueType>& fields, const utils::TextMap& values) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(fields.size());
    for (const auto& kv : fields) pairs.emplace_back(kv.key, entryValue(kv, values));
    return core::url::encodeQuery(std::move(pairs));
}

std::vector<std::pair<std::string, std::string>> headerLines(const std::vector<KeyValueType>& entries,
                                                             const utils::TextMap& values) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(entries.size());
    // Keys are canonicalised but not merged, so two entries with one name give two header lines,
    // in entry order.
    for (const auto& kv : entries) out.emplace_back(canonicalHeaderKey(kv.key), entryValue(kv, values));
    return out;
}

std::string getJMESvalue(const jmespath::Json& document, std::string_view expression) {
    return jmespath::getJMESvalue(document, expression);
}

// The checks run in the same order as for page processes, but a refusal is not traced. The
// transaction is required only by the steps that use it: a SQL payload, a SQL response or a
// commit.
std::optional<ProcResult> restProc::perform(RequestContext& ctx) {
    std::shared_ptr<init::ds::Tx> tx;
    if (sourceID) tx = ctx.GetTx(*sourceID);
    if (!authriz::IsAuthorized(ctx, authID, authriz::Component{"PROCESS", id}).authorized) return std::nullopt;
    if (!cond.Check(ctx.session().RawValues(), tx.get())) return std::nullopt;
    auto requireTx = [&]() -> init::ds::Tx& {
        if (!tx) throw core::Error("REST call \"" + name + "\" has no data source");
        return *tx;
    };

    HttpCall call;
    call.method = method;
    // Session values are substituted into the URL template before the query parameters are added.
    call.url = subs::Substitute(ctx, url, subs::Mode::HREF);
    if (queryPars) {
        call.url = addQueryParams(call.url, decodeKeyValues(queryPars, "query parameters"),
                                  ctx.session().RawValues());
    } else {
        // Without query parameters the URL is still parsed, so a malformed URL fails before
        // anything is sent.
        checkUrl(call.url);
    }

    if (payloadType == "SQL") {
        call.body = payloadFromQuery(requireTx(), payloadCode,
                                     utils::PrepareParams(payloadInput, ctx.session().RawValues()));
    } else if (payloadType == "STATIC") {
        call.body = payloadCode;
    } else if (payloadType == "FORM_ENCODED") {
        call.body = formBody(decodeKeyValues(payloadPars, "form fields"), ctx.session().RawValues());
    }
    call.headers = headerLines(decodeKeyValues(headers, "headers"), ctx.session().RawValues());
    // The answer's body is read only when the response type consumes it.
    call.readBody = respType == "SQL" || respType == "VALUES";

    ctx.diag().Debug("REST call \"" + name + "\"");
    HttpAnswer answer = send(call, restLimits(), CallStop{ctx.cancelToken(), ctx.deadline()});
    // Only status 200 counts as success and any other status throws; this error does not pass
    // through the call's own error message.
    if (answer.status != 200) {
        throw core::Error("HTTP error: HTTP " + std::to_string(answer.status) + ": " + answer.statusText);
    }

    if (respType == "SQL") {
        const std::vector<KeyValueType> inputs = decodeKeyValues(respInput, "response arguments");
        std::optional<jmespath::Json> document;
        // The body is parsed as JSON at most once, and only when some argument is a JMESPath
        // expression, so an answer that is not JSON works for BODY, ITEM and STATIC arguments.
        for (const auto& kv : inputs) {
            if (kv.type == "JMES") {
                document = jmespath::parseDocument(answer.body);
                break;
            }
        }
        xsql::BindValues args;
        // Arguments are positional in list order; an entry of another type adds no argument, so
        // the ones after it each move up a place.
        for (const auto& kv : inputs) {
            if (kv.type == "BODY") {
                args.push_back({"", xsql::Value(answer.body)});
            } else if (kv.type == "ITEM") {
                std::string v = ctx.session().Get(kv.value);
                // A session value that is unset or empty is bound as NULL.
                args.push_back({"", v.empty() ? xsql::Value() : xsql::Value(std::move(v))});
            } else if (kv.type == "JMES") {
                args.push_back({"", xsql::Value(getJMESvalue(*document, kv.value))});
            } else if (kv.type == "STATIC") {
                args.push_back({"", xsql::Value(kv.value)});
            }
        }
        try {
            executeProcessQuery(ctx, requireTx(), respCode, args, respOutput);
        } catch (const core::Error& e) {
            rethrowWithMessage(e, errorMsg);
        }
    } else if (respType == "VALUES") {
        // Here the body is always parsed as JSON, and each entry stores either a JMESPath result
        // or its value text as written; an ITEM entry is not looked up in the session.
        const jmespath::Json document = jmespath::parseDocument(answer.body);
        for (const auto& kv : decodeKeyValues(respPars, "response values")) {
            ctx.session().Put(kv.key, kv.type == "JMES" ? getJMESvalue(document, kv.value) : kv.value);
        }
    }

    if (commit) {
        requireTx().Commit(ctx.session().RawValues());
        ctx.NewTx(*sourceID);
    }
    // A call that ran always reports a result, so it sets the message shown even when successMsg
    // is empty.
    return ProcResult{successMsg, acceptModal, modalRetItems};
}

}  // namespace lumo::process
