// What a download's headers are made of: the file name in both of its forms, the
// choice of the downloader, and the request names of report exports.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "download/download.hpp"

namespace lumo::download {
namespace {

// PlainFileName keeps letters, digits, '-', '.' and '_', and writes one '_' for each other
// character, counting a multi-byte character once. EncodedFileName percent-encodes every byte
// outside its kept set, which includes '~' but not '_' replacement.
TEST(FileNames, PlainAndEncodedForms) {
    struct Case {
        std::string name, plain, encoded;
    };
    const Case cases[] = {
        {"Отчёт 1+1.pdf", "______1_1.pdf", "%D0%9E%D1%82%D1%87%D1%91%D1%82%201%201.pdf"},
        {"report-2024.v2.csv", "report-2024.v2.csv", "report-2024.v2.csv"},
        {"a\"b;c/d\\e.txt", "a_b_c_d_e.txt", "a%22b%3Bc%2Fd%5Ce.txt"},
        // A four-byte character is one character; a stray byte is one as well.
        {"😀x", "_x", "%F0%9F%98%80x"},
        {std::string("a\xFF\xFE") + "b", "a__b", "a%FF%FEb"},
        {"a\r\nb", "a__b", "a%0D%0Ab"},
        {"tilde~_under", "tilde__under", "tilde~_under"},
    };
    for (const auto& c : cases) {
        // This labels any failure with the input name, so the failing case shows up in the output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlainFileName(c.name), c.plain);
        EXPECT_EQ(EncodedFileName(c.name), c.encoded);
    }
}

TEST(FileNames, Disposition) {
    // An empty file name yields the disposition type alone, with no filename parameters.
    EXPECT_EQ(ContentDisposition({.FileName = "", .Disposition = "inline"}), "inline");
    // Both forms are written: the quoted plain name for old clients and filename* as UTF-8
    // percent-encoding.
    EXPECT_EQ(ContentDisposition({.FileName = "a b.txt", .Disposition = "attachment"}),
              "attachment; filename=\"a_b.txt\"; filename*=UTF-8''a%20b.txt");
}

TEST(FileNames, HeaderValuesFromData) {
    // Bytes above ASCII and the empty text are allowed.
    for (const char* ok : {"", "application/pdf", "text/plain; charset=utf-8", "attachment", "inline\xC3\xA4"}) {
        EXPECT_TRUE(SafeHeaderValue(ok)) << ok;
    }
    // CR, LF, tab and DEL are refused, since values taken from data must not end the header or
    // start another one.
    for (const char* bad : {"text/html\r\nSet-Cookie: x=1", "inline\n", "a\tb", "a\x7F"}) {
        EXPECT_FALSE(SafeHeaderValue(bad)) << bad;
    }
}

// GetDownloader chooses by the "process" value and removes that parameter from the map it is
// given. The grid downloader also removes its own parameters, so only the unrelated ones remain.
// Expected remainders are listed in key order.
TEST(Downloaders, ChosenByProcessWhichIsTakenOut) {
    struct Case {
        const char* name;
        core::url::QueryValues params;
        std::string_view type;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"none", {{"page", {"7"}}, {"request", {"FILE"}}, {"cs", {"ab"}}}, kDbDownloader, {"cs", "page", "request"}},
        {"other", {{"process", {"X"}}, {"page", {"7"}}}, kDbDownloader, {"page"}},
        {"report", {{"process", {"REPORT_DOWNLOAD"}}, {"request", {"E_CSV"}}}, kReportDownloader, {"request"}},
        // The grid export keeps its own parameters, `cs` among them.
        {"grid",
         {{"process", {"GRID_DOWNLOAD"}}, {"cs", {"ab"}}, {"format", {"CSV"}}, {"regionID", {"r"}},
          {"reportID", {"p"}}, {"ajaxColumns", {"c"}}, {"page", {"7"}}},
         kGridDownloader,
         {"page"}},
    };
    // c is taken by value so that GetDownloader can change c.params, and the test then reads what
    // is left.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        auto d = GetDownloader(c.params);
        EXPECT_EQ(d->GetType(), c.type);
        std::vector<std::string> left;
        for (const auto& [k, v] : c.params) left.push_back(k);
        EXPECT_EQ(left, c.left);
    }
}

TEST(Downloaders, ReportRequestNames) {
    struct Case {
        std::string request, staticId, format;
    };
    const Case cases[] = {
        {"EMPLOYEES_XLSX", "EMPLOYEES", "XLSX"},
        {"EMPLOYEES_CSV", "EMPLOYEES", "CSV"},
        {"MY_CSV_LIST_CSV", "MY_CSV_LIST", "CSV"},
    };
    for (const auto& c : cases) {
        // The format is split at the last underscore. For example, MY_CSV_LIST_CSV gives the
        // static id MY_CSV_LIST and the format CSV.
        auto r = ParseReportRequest(c.request);
        EXPECT_EQ(r.staticId, c.staticId) << c.request;
        EXPECT_EQ(r.format, c.format) << c.request;
    }
    // Each of these fails with the same message: an unknown format, no underscore, an empty static
    // id, the empty text, and a lower-case format.
    for (const char* wrong : {"EMPLOYEES_PDF", "EMPLOYEES", "_CSV", "", "EMPLOYEES_csv"}) {
        try {
            ParseReportRequest(wrong);
            ADD_FAILURE() << wrong;
        } catch (const core::Error& e) {
            EXPECT_STREQ(e.what(), "Wrong request") << wrong;
        }
    }
}

}  // namespace
}  // namespace lumo::download
