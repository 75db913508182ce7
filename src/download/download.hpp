#pragma once
// Files the download address serves: a file a page's download definition selects from
// a data source, and the exports of interactive reports and grids.
//
// The request's parameters choose the kind; the handler stores the parameters left
// over as session values before the file is made, so the statements see them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/url.hpp"
#include "request/request_context.hpp"

namespace lumo::download {

using request::RequestContext;

struct File {
    std::string FileName{};     // may be empty
    std::string FileContent{};  // bytes
    std::string MimeType{};     // may be empty
    std::string Disposition{};  // "attachment", "inline"
    std::optional<int64_t> sourceID{};
};

inline constexpr std::string_view kDbDownloader = "DB_DOWNLOADER";
inline constexpr std::string_view kReportDownloader = "REPORT_DOWNLOADER";
inline constexpr std::string_view kGridDownloader = "GRID_DOWNLOADER";

class Downloader {
public:
    virtual ~Downloader() = default;
    virtual std::string_view GetType() const = 0;
    // The file, for the session values PAGE_ID and REQUEST.
    virtual File Download(RequestContext& ctx) = 0;
};

// Takes `process` out of `params` and picks the downloader: "GRID_DOWNLOAD" a grid
// export (taking `cs`, `format`, `regionID`, `reportID` and `ajaxColumns` out too),
// "REPORT_DOWNLOAD" a report export, anything else a download definition.
std::unique_ptr<Downloader> GetDownloader(core::url::QueryValues& params);

// The download definition of the page for the request: the first row of its
// statement holds the file. Errors: no definition (core::NoRowsError), "File not
// found" (no row), "No content to download" (NULL content), data-source errors.
File DbDownload(RequestContext& ctx);

// The region static id and the format ("CSV" or "XLSX") a report export's request
// name carries ("EMPLOYEES_XLSX" → EMPLOYEES, XLSX); "Wrong request" otherwise.
struct ReportRequest {
    std::string staticId;
    std::string format;
};
ReportRequest ParseReportRequest(std::string_view requestName);

// The file name sent in Content-Disposition: every character other than an ASCII
// letter, digit, "." or "-" becomes "_" (each UTF-8 byte of one character included
// only once).
std::string PlainFileName(std::string_view name);
// The UTF-8 name percent-encoded as a path segment, "+" and blanks as %20.
std::string EncodedFileName(std::string_view name);
// The Content-Disposition value: the disposition alone without a name.
std::string ContentDisposition(const File& file);
// True when a header value taken from a download definition's data holds no line
// break or control character (it would start a header of its own, or change one).
bool SafeHeaderValue(std::string_view value);

}  // namespace lumo::download
