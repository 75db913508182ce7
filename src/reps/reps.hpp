#pragma once
// The report server: an outside service that lays a table out as a spreadsheet under
// a named template. Grid and report exports send it their rows and get the file back.

#include <string>
#include <vector>

#include "webclient/http_client.hpp"

namespace lumo::reps {

struct Template {
    std::string uri;
    std::string id;
};

struct Options {
    bool enableDebugReportSave = false;
    std::string outputMode;
};

// The data laid out: column headings and rows of cell texts.
struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

struct Report {
    Template templ;
    Options options;
    Table table;
};

// {"template":{"uri","id"},"options":{"enable-debug-report-save","output-mode"},
//  "input-data":{"table":{"header":[...],"rows":[[...]]}}}
std::string ToJson(const Report& report);

// The address a report is posted to: the server's scheme, host and query, with the
// path "/excel_report_json" whatever path the setting holds. A setting that is no
// http or https URL is an error.
std::string ReportUrl(const std::string& serverUrl);

// The limits of a report server call, set once at start-up from config.json.
void setLimits(webclient::Limits limits);
webclient::Limits limits();

// Posts the report as JSON and returns the answer's body: the spreadsheet, or, when
// the server answers with an error status, its error text, which the user then gets
// as the file. Transport errors, the time limit, the answer bound and cancellation
// are errors.
std::string Download(const Report& report, const std::string& serverUrl, const webclient::Limits& limits,
                     const webclient::CallStop& stop = {});

}  // namespace lumo::reps
