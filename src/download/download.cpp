/*
 * Picks a downloader from the request parameters and builds the file and its Content-Disposition
 * value. GetDownloader takes the parameters it uses out of the map. Only DbDownloader yields a
 * file: it reads the page's download definition for PAGE_ID and REQUEST, runs its statement on the
 * definition's data source and takes content, name and MIME type from named columns of the first
 * row. The report and grid downloaders throw. The helpers build an ASCII and a percent-encoded
 * file name and check header values for control bytes.
 */
#include "download/download.hpp"

#include "core/error.hpp"
#include "init/ds/text_array.hpp"
#include "utils/row_values.hpp"
#include "utils/to_string.hpp"
#include "xsql/prepare.hpp"

namespace lumo::download {

namespace {

// Takes the first value of `name` out of the parameters ("" when absent).
std::string takeParam(core::url::QueryValues& params, const std::string& name) {
    std::string value;
    if (const std::string* v = core::url::firstValue(params, name)) value = *v;
    // Every value of the name is erased, not just the first, so none of them is left to become a
    // session value.
    params.erase(name);
    return value;
}

class DbDownloader final : public Downloader {
public:
    std::string_view GetType() const override { return kDbDownloader; }
    File Download(RequestContext& ctx) override { return DbDownload(ctx); }
};

class ReportDownloader final : public Downloader {
public:
    std::string_view GetType() const override { return kReportDownloader; }
    File Download(RequestContext& ctx) override {
        // The region and format go only into the error text. A REQUEST without a _CSV or _XLSX
        // suffix fails with "Wrong request" instead.
        ReportRequest what = ParseReportRequest(ctx.session().Get("REQUEST"));
        throw core::Error("Report export of region \"" + what.staticId + "\" as " + what.format +
                          " is not available: report regions are not supported by this server yet");
    }
};

class GridDownloader final : public Downloader {
public:
    GridDownloader(std::string cs, std::string format, std::string regionID, std::string reportID,
                   std::string ajaxColumns)
        : cs_(std::move(cs)),
          format_(std::move(format)),
          regionID_(std::move(regionID)),
          reportID_(std::move(reportID)),
          ajaxColumns_(std::move(ajaxColumns)) {}
    std::string_view GetType() const override { return kGridDownloader; }
    File Download(RequestContext&) override {
        throw core::Error("Grid export as " + format_ +
                          " is not available: interactive grids are not supported by this server yet");
    }

private:
    std::string cs_, format_, regionID_, reportID_, ajaxColumns_;
};

// Length of the valid UTF-8 sequence at s[i], or 0 for an invalid byte.
size_t utf8Length(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (b < 0x80) return 1;
    // The lead byte fixes the length and its payload bits. For "é" (C3 A9), C3 gives n = 2 and cp
    // = 0x03, and the continuation byte A9 makes cp = 0x03 << 6 | 0x29 = 0xE9.
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by length: C0 80 decodes to 0, which is below kMin[2] = 0x80, so it is
    // rejected as overlong.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool plainChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

std::unique_ptr<Downloader> GetDownloader(core::url::QueryValues& params) {
    const std::string process = takeParam(params, "process");
    if (process == "GRID_DOWNLOAD") {
        std::string cs = takeParam(params, "cs");
        std::string format = takeParam(params, "format");
        std::string regionID = takeParam(params, "regionID");
        std::string reportID = takeParam(params, "reportID");
        std::string ajaxColumns = takeParam(params, "ajaxColumns");
        return std::make_unique<GridDownloader>(std::move(cs), std::move(format), std::move(regionID),
                                                std::move(reportID), std::move(ajaxColumns));
    }
    if (process == "REPORT_DOWNLOAD") return std::make_unique<ReportDownloader>();
    return std::make_unique<DbDownloader>();
}

File DbDownload(RequestContext& ctx) {
    auto& session = ctx.session();
    auto def = ctx.repo().exec(
        "select d.source, d.source_input, d.file_name_column, d.file_content_column, d.mime_type_column, "
        "d.content_disposition, d.id_source, d.named_binds "
        "from page.t_page_downloads d where d.id_page::text = $1 and d.request_name = $2",
        {session.Get("PAGE_ID"), session.Get("REQUEST")});
    // Only the first definition row is used, and its columns are read by their position in the
    // select list.
    if (def.rows() == 0) throw core::NoRowsError();
    const std::string source = def.isNull(0, 0) ? std::string() : std::string(def.text(0, 0));
    const std::vector<std::string> input =
        def.isNull(0, 1) ? std::vector<std::string>{} : init::ds::parseTextArray(def.text(0, 1));
    const std::optional<std::string> nameColumn = def.optText(0, 2);
    const std::string contentColumn = def.optText(0, 3).value_or("");
    const std::optional<std::string> mimeColumn = def.optText(0, 4);

    File file;
    file.Disposition = def.optText(0, 5).value_or("");
    if (def.isNull(0, 6)) throw core::Error("The download has no data source");
    file.sourceID = std::stoll(std::string(def.text(0, 6)));
    // The flag arrives as PostgreSQL boolean text, so only "t" turns named binds on; NULL counts
    // as off.
    const bool namedBinds = !def.isNull(0, 7) && def.text(0, 7) == "t";

    auto tx = ctx.GetTx(*file.sourceID);
    auto prepared = xsql::Prepare(source, input, tx->Type(), namedBinds, session.RawValues());
    auto rows = tx->Query(prepared.code, prepared.args);
    xsql::RowsCloser closer(*rows);
    // Only the first result row is read. An empty result is the "File not found" error.
    if (!rows->next()) throw core::Error("File not found");
    const std::vector<std::string> columns = rows->columns();
    const std::vector<xsql::Value> values = utils::RowValues(*rows);
    for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
        const xsql::Value& v = values[i];
        // Columns are matched by exact name. The content column is tested first, so a column also
        // named as the file name or MIME type column fills only the content. When no column
        // matches the content name, FileContent stays empty without an error.
        if (columns[i] == contentColumn) {
            if (v.isNull()) throw core::Error("No content to download");
            if (const auto* bytes = v.get<xsql::Bytes>()) {
                file.FileContent = bytes->data;
            } else if (const auto* text = v.get<std::string>()) {
                // A text column (a text BLOB on some backends) is sent as its UTF-8 bytes.
                file.FileContent = *text;
            } else {
                throw core::Error("The download's content column \"" + contentColumn + "\" holds no bytes");
            }
        } else if (nameColumn && columns[i] == *nameColumn) {
            file.FileName = utils::ToString(v);
        } else if (mimeColumn && columns[i] == *mimeColumn) {
            file.MimeType = utils::ToString(v);
        }
    }
    return file;
}

ReportRequest ParseReportRequest(std::string_view requestName) {
    for (std::string_view format : {"CSV", "XLSX"}) {
        const std::string suffix = "_" + std::string(format);
        // The name must be longer than the suffix, so "_CSV" alone is rejected, while "EMP_CSV"
        // gives EMP and CSV. The match is case-sensitive.
        if (requestName.size() > suffix.size() && requestName.ends_with(suffix)) {
            return {std::string(requestName.substr(0, requestName.size() - suffix.size())), std::string(format)};
        }
    }
    throw core::Error("Wrong request");
}

std::string PlainFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        if (plainChar(name[i])) {
            out.push_back(name[i]);
            ++i;
            continue;
        }
        // Each non-plain character becomes one "_", so "é.txt" gives "_.txt". A byte that starts
        // no valid sequence is replaced and skipped on its own.
        out.push_back('_');
        const size_t n = utf8Length(name, i);
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::string EncodedFileName(std::string_view name) {
    std::string escaped = core::url::pathSegmentEscape(name);
    std::string out;
    out.reserve(escaped.size());
    for (char c : escaped) {
        // Any "+" left in the escaped text is sent as %20.
        if (c == '+') {
            out += "%20";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string ContentDisposition(const File& file) {
    // With Disposition "attachment" and the name "a b.pdf", the value is attachment;
    // filename="a_b.pdf"; filename*=UTF-8'' followed by the encoded name.
    if (file.FileName.empty()) return file.Disposition;
    return file.Disposition + "; filename=\"" + PlainFileName(file.FileName) + "\"; filename*=UTF-8''" +
           EncodedFileName(file.FileName);
}

bool SafeHeaderValue(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass, so UTF-8 text is accepted, while CR, LF, tab and DEL are not.
        // An empty value is accepted.
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace lumo::download
