/*
 * Builds the report server request. ToJson serialises a Report, ReportUrl turns the configured
 * server address into the posting address through libcurl's URL API, and Download combines both
 * into one POST through webclient. The call limits live in a global guarded by a mutex: setLimits
 * writes it and limits returns a copy, so a reader never sees a half-written value.
 */
#include "reps/reps.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/error.hpp"
#include "core/json_writer.hpp"

namespace lumo::reps {

namespace {

std::mutex limitsMu;
webclient::Limits configured;

// Owns a CURLU handle and frees it on every exit from ReportUrl, including each throw. A null h
// means curl_url could not allocate.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() {
        if (h) curl_url_cleanup(h);
    }
};

void writeStrings(core::JsonWriter& w, const std::vector<std::string>& list) {
    w.beginArray();
    for (const auto& s : list) w.value(s);
    w.endArray();
}

}  // namespace

std::string ToJson(const Report& report) {
    core::JsonWriter w;
    w.beginObject();
    w.key("template").beginObject();
    w.key("uri").value(report.templ.uri);
    w.key("id").value(report.templ.id);
    w.endObject();
    w.key("options").beginObject();
    w.key("enable-debug-report-save").value(report.options.enableDebugReportSave);
    w.key("output-mode").value(report.options.outputMode);
    w.endObject();
    w.key("input-data").beginObject();
    w.key("table").beginObject();
    w.key("header");
    writeStrings(w, report.table.header);
    w.key("rows").beginArray();
    for (const auto& row : report.table.rows) writeStrings(w, row);
    w.endArray();
    w.endObject();
    w.endObject();
    w.endObject();
    return w.take();
}

std::string ReportUrl(const std::string& serverUrl) {
    UrlHandle url;
    if (!url.h) throw core::Error("report server: out of memory");
    // curl_url_set fails on text it cannot parse as a URL, and that failure is reported as an
    // invalid address.
    if (curl_url_set(url.h, CURLUPART_URL, serverUrl.c_str(), 0) != CURLUE_OK) {
        throw core::Error("report server: invalid REPORT_SERVER address");
    }
    char* scheme = nullptr;
    if (curl_url_get(url.h, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        throw core::Error("report server: invalid REPORT_SERVER address");
    }
    const std::string schemeText(scheme);
    // The scheme is copied into a std::string before curl's buffer is freed.
    curl_free(scheme);
    // Only http and https pass, so a scheme such as ftp or file is refused before any request is
    // made.
    if (schemeText != "http" && schemeText != "https") {
        throw core::Error("report server: REPORT_SERVER must be an http or https address");
    }
    // The fragment never travels; the query is the server's own and stays.
    if (curl_url_set(url.h, CURLUPART_PATH, "/excel_report_json", 0) != CURLUE_OK ||
        curl_url_set(url.h, CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
        throw core::Error("report server: invalid REPORT_SERVER address");
    }
    char* full = nullptr;
    if (curl_url_get(url.h, CURLUPART_URL, &full, 0) != CURLUE_OK) {
        throw core::Error("report server: invalid REPORT_SERVER address");
    }
    std::string out(full);
    curl_free(full);
    return out;
}

void setLimits(webclient::Limits l) {
    std::lock_guard lock(limitsMu);
    configured = l;
}

// Returns a copy taken under the lock, so the caller can use it after the lock is released.
webclient::Limits limits() {
    std::lock_guard lock(limitsMu);
    return configured;
}

std::string Download(const Report& report, const std::string& serverUrl, const webclient::Limits& callLimits,
                     const webclient::CallStop& stop) {
    webclient::Call call;
    call.method = "POST";
    call.url = ReportUrl(serverUrl);
    call.body = ToJson(report);
    call.headers = {{"Content-Type", "application/json"}};
    // Accepts a response body whatever its status, so an error page from the server comes back as
    // the download.
    call.bodyOfAnyStatus = true;
    call.label = "report server call";
    return webclient::send(call, callLimits, stop).body;
}

}  // namespace lumo::reps
