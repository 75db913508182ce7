// The report server call against a loopback HTTP service.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "http_peer.hpp"
#include "reps/reps.hpp"

namespace lumo::reps {
namespace {

using testing::HttpPeer;
using namespace std::chrono_literals;

// Builds a table with a header and two rows. The quote in "Ann \"A\"" checks that the JSON body
// escapes it, "Бob" checks that UTF-8 text passes through as is, and "" stays an empty cell.
Report sample() {
    Report r;
    r.templ = {"templates/orders.xlsx", "orders"};
    r.options = {true, "xlsx"};
    r.table = {{"Name", "Total"}, {{"Ann \"A\"", "1.5"}, {"Бob", ""}}};
    return r;
}

TEST(ReportServer, PostsTheReportUnderTheHostAndReturnsWhateverItAnswers) {
    HttpPeer peer;
    struct Case {
        const char* name;
        std::string status;
        std::string answer;
    };
    // The spreadsheet answer is built with an explicit length of 11 so that the NUL byte after the
    // first four bytes stays in the string. Built from the literal alone, it would stop at that
    // NUL and keep only four bytes.
    const Case cases[] = {
        {"spreadsheet", "200 OK", std::string("PK\x03\x04\0binary", 11)},
        {"error status", "500 Internal Server Error", "template not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the 500 case, Download still returns the body; the test expects no exception.
        peer.setReply({.status = c.status, .body = c.answer});
        // The setting's path is replaced; its query stays.
        const std::string file = Download(sample(), peer.url("/reports/v1?tenant=7"), webclient::Limits{});
        EXPECT_EQ(file, c.answer);
        // The last request the peer recorded is the one this iteration sent.
        const auto seen = peer.seen().back();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, "/excel_report_json?tenant=7");
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
        EXPECT_EQ(seen.body,
                  R"({"template":{"uri":"templates/orders.xlsx","id":"orders"},)"
                  R"("options":{"enable-debug-report-save":true,"output-mode":"xlsx"},)"
                  R"("input-data":{"table":{"header":["Name","Total"],"rows":[["Ann \"A\"","1.5"],["Бob",""]]}}})");
    }
}

TEST(ReportServer, LimitsAndBadAddresses) {
    HttpPeer peer;
    struct Case {
        const char* name;
        HttpPeer::Reply reply;
        webclient::Limits limits;
        std::string url;  // empty: the peer's
        std::string error;
    };
    // The first two cases run into a limit: a 2 s delay against a 200 ms timeout, and a 100-byte
    // body against a cap of 10 bytes. The last two fail on their URL, and the error text names the
    // REPORT_SERVER setting.
    const Case cases[] = {
        {"slow server", {.body = "x", .delay = 2s}, {.timeout = 200ms}, "",
         "report server call: no complete answer within 200 ms"},
        {"answer too long", {.body = std::string(100, 'x')}, {.maxResponseBytes = 10}, "",
         "report server call: the answer is larger than 10 bytes"},
        {"not an address", {}, {}, "not a url", "report server: invalid REPORT_SERVER address"},
        {"other scheme", {}, {}, "ftp://127.0.0.1/x", "report server: REPORT_SERVER must be an http or https address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.setReply(c.reply);
        try {
            Download(sample(), c.url.empty() ? peer.url("/") : c.url, c.limits);
            // ADD_FAILURE instead of FAIL, because FAIL would return from the test and skip the
            // remaining cases.
            ADD_FAILURE() << "no error";
        } catch (const core::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

}  // namespace
}  // namespace lumo::reps
