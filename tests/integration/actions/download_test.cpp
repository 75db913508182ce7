// The download address over HTTP: the parameters, the session, the page checks, and
// the file with its headers.
#include "core/url.hpp"
#include "cs/checksum.hpp"
#include "cs/link_signature.hpp"
#include "fixture.hpp"

namespace lumo::testing {
namespace {

class DownloadTest : public ServiceTest {};

// Escapes `s` for a query string, so values with spaces, line breaks or non-ASCII text reach the
// server intact.
std::string q(const std::string& s) { return core::url::queryEscape(s); }

// Every refusal carries a title and no Content-Disposition, so no failure is sent as a file; a
// missing or empty page gives 401, an unknown page 500, and a server-owned name such as PAGE_ID in
// the query is refused.
TEST_F(DownloadTest, RefusalsAndFailures) {
    const std::string alice = signIn("alice");
    const std::string visitor = signIn("nobody");
    struct Case {
        const char* name;
        std::string cookie;
        std::string query;
        int status;
        std::string title;
    };
    const Case cases[] = {
        {"no page", alice, "request=FILE", 401, "Page not found"},
        {"empty page", alice, "page=&request=FILE", 401, "Page not found"},
        {"no cookie", "", "page=7&request=FILE", 401, "http: named cookie not present"},
        {"unknown session", "f00d", "page=7&request=FILE", 401, "Not Authorized"},
        {"unknown page", alice, "page=70&request=FILE", 500, "no rows in result set"},
        {"visitor on a private page", visitor, "page=7&request=FILE", 401, "Not Authorized"},
        {"no definition for the request", alice, "page=7&request=OTHER", 500, "no rows in result set"},
        {"NULL content", alice, "page=7&request=NULLFILE", 500, "No content to download"},
        {"no row", alice, "page=7&request=NOROW", 500, "File not found"},
        {"line break in the MIME type", alice, "page=7&request=FILE&file_text=x&file_mime=" + q("text/html\r\nX: 1"),
         500, "The download's MIME type or disposition holds a line break or control character"},
        {"server-owned name", alice, "page=7&request=FILE&PAGE_ID=x", 500, "Session state protection violation"},
        {"grid export (not available)", alice, "page=7&process=GRID_DOWNLOAD&format=CSV", 500,
         "Grid export as CSV is not available: interactive grids are not supported by this server yet"},
        {"report export with a wrong request", alice, "page=7&process=REPORT_DOWNLOAD&request=EMPLOYEES_PDF", 500,
         "Wrong request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = send("GET", "/lumo/download?" + c.query, c.cookie);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(errorTitle(r), c.title);
        EXPECT_FALSE(r.hasHeader("Content-Disposition"));
    }
}

TEST_F(DownloadTest, FileHeaders) {
    // Declared outside the loop so the session of the last case can be checked after it.
    std::string alice;
    struct Case {
        const char* name;
        std::string query;
        std::string type, disposition, body;
    };
    // A name with non-ASCII text gets an ASCII fallback with underscores plus a percent-encoded
    // UTF-8 filename*; with no name the disposition is a bare "attachment", and with no MIME type
    // the type is application/octet-stream.
    const Case cases[] = {
        {"name needing both forms",
         "request=FILE&file_name=" + q("Отчёт 1+1.pdf") + "&file_text=" + q("%PDF") + "&file_mime=application/pdf",
         "application/pdf",
         "attachment; filename=\"______1_1.pdf\"; filename*=UTF-8''%D0%9E%D1%82%D1%87%D1%91%D1%82%201%201.pdf",
         "%PDF"},
        {"no name, no MIME type", "request=FILE&file_text=plain", "application/octet-stream", "attachment", "plain"},
        {"named binds, inline", "request=INLINE&file_text=" + q("ä"), "application/octet-stream",
         "inline; filename=\"a.txt\"; filename*=UTF-8''a.txt", "ä"},
        {"POST works too", "request=FILE&file_name=x.csv&file_text=" + q("1;2"), "application/octet-stream",
         "attachment; filename=\"x.csv\"; filename*=UTF-8''x.csv", "1;2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the case whose name starts with "POST" is sent as POST, with the same query string.
        const char* method = std::string_view(c.name).starts_with("POST") ? "POST" : "GET";
        alice = signIn("alice");
        auto r = send(method, "/lumo/download?page=7&" + c.query, alice);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.header("Content-Type"), c.type);
        EXPECT_EQ(r.header("Content-Disposition"), c.disposition);
        // The length is the body's size in bytes, so "ä" counts as its two UTF-8 bytes.
        EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r.body, c.body);
    }
    // The parameters were stored as session values of the request.
    auto stored = storedSession(alice);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Get("REQUEST"), "FILE");
    EXPECT_EQ(stored->Get("FILE_NAME"), "x.csv");
    EXPECT_EQ(stored->Get("PAGE_ID"), "00000000-0000-0000-0000-000000000007");
}

// Page 20 needs a checksum over its query parameters, keyed by the session's salt; a missing
// checksum or a changed parameter gives 403, while a grid export passes on to its own handling.
TEST_F(DownloadTest, ProtectedPageChecksTheChecksumExceptForGridExports) {
    const std::string alice = signIn("alice");
    const std::string salt = storedSession(alice)->Salt;
    const cs::QueryPairs pairs = {{"page", "20"}, {"request", "FILE"}, {"file_text", "secret"}};
    // The checksum is computed from the same pairs as signedQuery, keyed by the session's salt and
    // hex-encoded.
    const std::string cs = cs::hexEncode(cs::Compute(cs::protectedLinkText(std::nullopt, pairs), salt));
    const std::string signedQuery = "page=20&request=FILE&file_text=secret";
    struct Case {
        const char* name;
        std::string query;
        int status;
        std::string title;
    };
    const Case cases[] = {
        {"signed", signedQuery + "&cs=" + cs, 200, ""},
        {"no checksum", signedQuery, 403, "wrong checksum provided"},
        {"parameter changed", "page=20&request=FILE&file_text=other&cs=" + cs, 403, "wrong checksum provided"},
        // The grid checks its own checksum: no 403 here.
        {"grid export", "page=20&process=GRID_DOWNLOAD&format=XLSX&cs=bad", 500,
         "Grid export as XLSX is not available: interactive grids are not supported by this server yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = send("GET", "/lumo/download?" + c.query, alice);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 200) {
            EXPECT_EQ(r.body, "secret");
        } else {
            EXPECT_EQ(errorTitle(r), c.title);
        }
    }
    // `cs` itself never becomes a session value.
    EXPECT_EQ(storedSession(alice)->Get("CS"), "");
}

}  // namespace
}  // namespace lumo::testing
