/*
 * Exercises MultipartReader, which turns a multipart/form-data body into a MultipartForm of field
 * values and files. Bodies are fed through a BodySource in pieces of 1, 7 or 65536 bytes, and
 * tests check that the result or error does not depend on where the pieces split. Each test has a
 * private temporary root as tempRoot. Files past the memory bound are written into a directory
 * under it that the form owns and removes, and after refused reads the root must be empty again.
 * Later tests read from a Request, through its body or its BodyReader, and finally through the
 * real server on a streaming route.
 */
#include "http/multipart.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "server_fixture.hpp"
#include "test_client.hpp"

namespace lumo::http {
namespace {

namespace fs = std::filesystem;
using Fields = std::map<std::string, std::vector<std::string>>;

// A file part flattened for comparison, with its bytes read from memory or disk. operator<< prints
// only the byte count to keep failure messages short.
struct FileView {
    std::string field, fileName, contentType, bytes;
    bool operator==(const FileView&) const = default;
};
std::ostream& operator<<(std::ostream& os, const FileView& f) {
    return os << "{" << f.field << ", " << f.fileName << ", " << f.contentType << ", " << f.bytes.size()
              << " bytes}";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads in binary mode so that CR, LF and NUL bytes come back unchanged.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<FileView> filesOf(const MultipartForm& form) {
    std::vector<FileView> out;
    for (const auto& f : form.files()) {
        // A file's content is either an in-memory string or a path on disk. Both are read into
        // bytes and checked against the recorded size before flattening.
        const auto* mem = std::get_if<std::string>(&f.content);
        std::string bytes = mem ? *mem : slurp(std::get<fs::path>(f.content));
        EXPECT_EQ(bytes.size(), f.size) << f.field;
        out.push_back({f.field, f.fileName, f.contentType, std::move(bytes)});
    }
    return out;
}

// Hands a body on in pieces of a fixed size.
BodySource inPieces(const std::string& body, size_t size) {
    // The lambda holds body by reference, so the body must outlive the source. Once offset reaches
    // the end, substr yields an empty view, which marks the end of the body as FakeBodyReader's
    // empty return does.
    return [&body, size, offset = size_t(0)]() mutable {
        std::string_view piece = std::string_view(body).substr(offset, size);
        offset += piece.size();
        return piece;
    };
}

// A 1-byte piece splits every delimiter and header line; 7 splits them at shifting points; 64 <<
// 10 = 65536 usually delivers a whole body in one piece.
const size_t kPieceSizes[] = {1, 7, 64 << 10};

constexpr const char* kType = "multipart/form-data; boundary=XyZ";

// A part of the body with boundary XyZ.
std::string part(const std::string& disposition, const std::string& content, const std::string& extraHeaders = "") {
    // For example, part("name=\"a\"", "1") gives "--XyZ\r\nContent-Disposition: form-data;
    // name=\"a\"\r\n\r\n1\r\n". The trailing CRLF belongs to the next delimiter, and extraHeaders
    // must end each of its lines with CRLF.
    return "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n" + extraHeaders + "\r\n" + content +
           "\r\n";
}
// Without this closing delimiter the reader reports that the body ended early.
const std::string kEnd = "--XyZ--\r\n";

// Every test reads into a temporary root of its own, so that it can see what the
// reader leaves behind.
class MultipartTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "multipart-test-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place and creates an owner-only directory. ASSERT_NE ends
        // the test if it fails.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        options_.tempRoot = root_;
    }
    void TearDown() override { fs::remove_all(root_); }

    // An empty root shows that no temporary directory or file was left behind.
    bool rootEmpty() const { return fs::is_empty(root_); }
    // Each call builds a reader from the current options_, so tests change options_ before calling
    // it.
    MultipartReader reader() const { return MultipartReader(options_); }

    fs::path root_;
    MultipartOptions options_;
};

TEST_F(MultipartTest, ParsesFieldsAndFilesWhateverThePieces) {
    struct Case {
        std::string name;
        std::string contentType;
        std::string body;
        Fields fields;
        std::vector<FileView> files;
    };
    // Near-delimiters inside the content, and CRs right before the real one.
    const std::string tricky = "a\r\n--Xy\r\n-XyZ\r\r\n\n--XyZ\r\n\r";
    // Each case gives a Content-Type, a body and the expected fields and files; a field maps to
    // all its values in body order. In the extended-name case, a charset the reader does not
    // convert leaves the plain filename in force.
    const Case cases[] = {
        {"quoted boundary, preamble and epilogue",
         "multipart/form-data; boundary=\"a b:c\"",
         "this is the preamble\r\n--a b:c\r\nContent-Disposition: form-data; name=\"PAGE\"\r\n\r\n12\r\n--a b:c--\r\n"
         "epilogue --a b:c\r\n",
         {{"PAGE", {"12"}}},
         {}},
        {"several values of one field keep their order",
         kType,
         part("name=\"regionData\"", "[1]") + part("name=\"PAGE\"", "3") + part("name=\"regionData\"", "[2]") +
             part("name=\"regionData\"", "") + kEnd,
         {{"PAGE", {"3"}}, {"regionData", {"[1]", "[2]", ""}}},
         {}},
        {"file with a file name and a type",
         kType,
         part("name=\"f\"; filename=\"a b.txt\"", tricky, "Content-Type: text/plain\r\n") + part("name=\"x\"", "y") +
             kEnd,
         {{"x", {"y"}}},
         {{"f", "a b.txt", "text/plain", tricky}}},
        {"an empty file name is a field, a missing type becomes octet-stream",
         kType,
         part("name=\"empty\"; filename=\"\"", "", "Content-Type: application/octet-stream\r\n") +
             part("name=\"bin\"; filename=\"x.bin\"", std::string("\0\r\xff", 3)) + kEnd,
         {{"empty", {""}}},
         {{"bin", "x.bin", "application/octet-stream", std::string("\0\r\xff", 3)}}},
        {"extended file name wins, Latin-1 becomes UTF-8",
         kType,
         part("name=\"a\"; filename=\"plain.txt\"; filename*=UTF-8''%E2%82%AC%20rates.txt", "1") +
             part("name=\"b\"; filename*=iso-8859-1'en'caf%E9.txt", "2") +
             part("name=\"c\"; filename=\"fallback\"; filename*=koi8-r''x", "3") + kEnd,
         {},
         {{"a", "\xE2\x82\xAC rates.txt", "application/octet-stream", "1"},
          {"b", "caf\xC3\xA9.txt", "application/octet-stream", "2"},
          {"c", "fallback", "application/octet-stream", "3"}}},
        {"header names and parameters in any case, folded lines, padding after a boundary",
         "Multipart/Form-Data; Charset=utf-8; BOUNDARY=XyZ",
         "--XyZ  \t\r\ncontent-disposition: Form-Data;\r\n  NAME=\"a\\\"b\";\r\n\tfilename=C:\\dir\\f.txt\r\n"
         "CONTENT-TYPE: image/png\r\n\r\nbytes\r\n--XyZ\r\nContent-Disposition: form-data; name=v\r\n\r\n"
         "line\nbare\rends\r\n\r\n--XyZ--",
         {{"v", {"line\nbare\rends\r\n"}}},
         {{"a\"b", "C:\\dir\\f.txt", "image/png", "bytes"}}},
        {"no parts at all", kType, "--XyZ--", {}, {}},
    };
    for (const auto& c : cases) {
        for (size_t pieceSize : kPieceSizes) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(pieceSize));
            MultipartForm form = reader().read(c.contentType, inPieces(c.body, pieceSize));
            EXPECT_EQ(form.fields(), c.fields);
            EXPECT_EQ(filesOf(form), c.files);
            // All these files stay in memory, so the form made no temporary directory.
            EXPECT_TRUE(form.tempDir().empty());
        }
    }
}

TEST_F(MultipartTest, RefusesWhatIsNotAWellFormedForm) {
    struct Case {
        std::string contentType;
        std::string body;
        std::string error;
        bool tooLarge = false;
    };
    // Each case gives the text its error must contain, and tooLarge marks the single case that
    // must be a TooLargeError. The 71-character boundary is one past the 70 the multipart standard
    // allows.
    const Case cases[] = {
        {"application/x-www-form-urlencoded", "PAGE=1", "Content-Type is not multipart/form-data"},
        {"multipart/mixed; boundary=XyZ", kEnd, "Content-Type is not multipart/form-data"},
        {"multipart/form-data", kEnd, "has no boundary"},
        {"multipart/form-data; charset=utf-8", kEnd, "has no boundary"},
        {"multipart/form-data; boundary=\"\"", kEnd, "invalid boundary"},
        {"multipart/form-data; boundary=a@b", kEnd, "invalid boundary"},
        {"multipart/form-data; boundary=" + std::string(71, 'b'), kEnd, "invalid boundary"},
        {"multipart/form-data; boundary=\"XyZ", kEnd, "Content-Type is malformed"},
        {kType, "", "no boundary in the body"},
        {kType, "PAGE=1&x=2", "no boundary in the body"},
        {kType, "--XyZ", "ended before the closing boundary"},
        {kType, part("name=\"a\"", "1"), "ended before the closing boundary"},
        {kType, part("name=\"a\"", "1") + "--XyZ-x", "not followed by a line end"},
        {kType, "--XyZX\r\n" + kEnd, "not followed by a line end"},
        {kType, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n", "ended in the headers"},
        {kType, "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n" + kEnd, "without Content-Disposition"},
        {kType, part("filename=\"a\"", "x") + kEnd, "not a form-data field with a name"},
        {kType, "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n" + kEnd, "not a form-data field"},
        {kType, part("name=\"a", "x") + kEnd, "malformed Content-Disposition"},
        {kType, part("name=\"a\"", "x", "no colon here\r\n") + kEnd, "header without a name"},
        {kType, part("name=\"a\"", "x", "X-A: 1\n2\r\n") + kEnd, "bare CR or LF"},
        {kType, "--XyZ\r\n Content-Disposition: form-data; name=a\r\n\r\nx\r\n" + kEnd, "continuation"},
        {kType, part("name=\"a\"", "x", "X-Big: " + std::string(kMaxPartHeaderBytes, 'h') + "\r\n") + kEnd,
         "headers of a part exceed", true},
    };
    for (const auto& c : cases) {
        for (size_t pieceSize : kPieceSizes) {
            SCOPED_TRACE(c.contentType + " | " + c.body.substr(0, 80) + " | pieces of " + std::to_string(pieceSize));
            try {
                reader().read(c.contentType, inPieces(c.body, pieceSize));
                ADD_FAILURE() << "no error";
            } catch (const core::Error& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
                // core::is checks the error's kind, so only the oversized-header case may be a
                // TooLargeError.
                EXPECT_EQ(core::is<core::TooLargeError>(e), c.tooLarge) << e.what();
            }
        }
    }
}

// Reads with pieces of every size and returns the error text of each, or nothing.
std::optional<std::string> readError(const MultipartReader& r, const std::string& body, bool* tooLarge = nullptr) {
    // first keeps the outcome with 1-byte pieces; the other sizes must give the same text, or the
    // same absence of an error.
    std::optional<std::string> first;
    for (size_t pieceSize : kPieceSizes) {
        std::optional<std::string> error;
        try {
            r.read(kType, inPieces(body, pieceSize));
        } catch (const MultipartTooLargeError& e) {
            error = e.what();
            if (tooLarge) *tooLarge = true;
        } catch (const core::Error& e) {
            error = e.what();
            if (tooLarge) *tooLarge = false;
        }
        if (pieceSize == kPieceSizes[0]) first = error;
        EXPECT_EQ(error, first) << "pieces of " << pieceSize;
    }
    return first;
}

TEST_F(MultipartTest, LimitsAreExactAndAnsweredAsTooLarge) {
    options_.maxFileBytes = 100;
    options_.maxParts = 3;
    // Carries exactly 100 content bytes, the file limit, and serves as the reference body for the
    // body-size cases.
    const std::string fileAtLimit = part("name=\"f\"; filename=\"f\"", std::string(100, 'f')) + kEnd;
    struct Case {
        std::string name;
        std::string body;
        uint64_t maxBodyBytes;
        std::string error;  // empty: read without error
    };
    // Two 100-byte files pass, so the file limit applies per file. A body limit equal to the whole
    // size passes, one byte less fails, and one byte after the closing delimiter also fails. Three
    // parts pass with maxParts 3, and a fourth is refused.
    const Case cases[] = {
        {"file at its limit", fileAtLimit, 1000, ""},
        {"file one byte over",
         part("name=\"f\"; filename=\"f\"", std::string(101, 'f')) + kEnd,
         1000,
         "the file of field \"f\" exceeds 100 bytes"},
        {"each file on its own", part("name=\"f\"; filename=\"f\"", std::string(100, 'f')) + fileAtLimit, 1000, ""},
        {"body at its limit", fileAtLimit, fileAtLimit.size(), ""},
        {"body one byte over", fileAtLimit, fileAtLimit.size() - 1, "the body exceeds"},
        {"the epilogue counts", fileAtLimit + "x", fileAtLimit.size(), "the body exceeds"},
        {"parts at their limit", part("name=a", "") + part("name=a", "") + part("name=a", "") + kEnd, 1000, ""},
        {"one part too many",
         part("name=a", "") + part("name=a", "") + part("name=a", "") + part("name=a", "") + kEnd,
         1000,
         "more than 3 parts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options_.maxBodyBytes = c.maxBodyBytes;
        bool tooLarge = false;
        auto error = readError(reader(), c.body, &tooLarge);
        if (c.error.empty()) {
            EXPECT_EQ(error, std::nullopt);
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_NE(error->find(c.error), std::string::npos) << *error;
            EXPECT_TRUE(tooLarge);
        }
        // Refused reads, including the one over the file limit, leave nothing under the root.
        EXPECT_TRUE(rootEmpty());
    }
}

TEST_F(MultipartTest, FilesPastTheMemoryBoundGoToTemporaryFilesThatTheFormRemoves) {
    options_.memoryBytes = 128;
    // Names and types count: 30 bytes and 20 of content for the small file, 28 and
    // 5000 for the big one.
    const std::string body = part("name=\"small\"; filename=\"s\"", std::string(20, 's')) +
                             part("name=\"big\"; filename=\"b\"", std::string(5000, 'b')) +
                             part("name=\"PAGE\"", "1") + kEnd;
    for (size_t pieceSize : kPieceSizes) {
        SCOPED_TRACE(pieceSize);
        fs::path dir;
        {
            MultipartForm form = reader().read(kType, inPieces(body, pieceSize));
            ASSERT_EQ(form.files().size(), 2u);
            // The small file stayed in memory, while the big one was written into the form's own
            // directory under the root.
            EXPECT_TRUE(std::holds_alternative<std::string>(form.files()[0].content));
            ASSERT_TRUE(std::holds_alternative<fs::path>(form.files()[1].content));
            const fs::path& spilled = std::get<fs::path>(form.files()[1].content);
            EXPECT_EQ(spilled.parent_path(), form.tempDir());
            EXPECT_EQ(form.tempDir().parent_path(), root_);
            // The spill directory grants permissions to its owner only.
            EXPECT_EQ(fs::status(form.tempDir()).permissions() & fs::perms::all, fs::perms::owner_all);
            EXPECT_EQ(slurp(spilled), std::string(5000, 'b'));
            // memoryBytes stays within the bound, counting names and types as well as contents.
            EXPECT_LE(form.memoryBytes(), options_.memoryBytes);
            EXPECT_EQ(*form.value("PAGE"), "1");

            // Moving the form hands over its directory; the moved-from form removes nothing, so
            // the file still exists.
            MultipartForm moved = std::move(form);  // the new owner keeps the files
            EXPECT_TRUE(fs::exists(spilled));
            dir = moved.tempDir();
        }
        // Destroying the new owner at the end of the block removes the directory along with its
        // files.
        EXPECT_FALSE(fs::exists(dir));
        EXPECT_TRUE(rootEmpty());
    }
}

TEST_F(MultipartTest, FieldsMakeRoomBySpillingFilesAndAreRefusedWhenTheyAloneDoNotFit) {
    options_.memoryBytes = 100;
    const std::string file = part("name=\"f\"; filename=\"f\"", std::string(60, 'f'));  // 26 + 60 bytes
    {
        // The file fits alone (86 of 100 bytes), but with field v it would reach 86 + 1 + 30 =
        // 117, so the reader spills the file to disk to make room.
        MultipartForm form = reader().read(kType, file + part("name=\"v\"", std::string(30, 'v')) + kEnd);
        ASSERT_TRUE(std::holds_alternative<fs::path>(form.files()[0].content));
        EXPECT_EQ(filesOf(form)[0].bytes, std::string(60, 'f'));
        EXPECT_EQ(form.fields().at("v"), std::vector<std::string>{std::string(30, 'v')});
        // The file's 26 bytes of names and type stay counted after its 60 content bytes leave
        // memory. v adds 1 for its name and 30 for its value: 57.
        EXPECT_EQ(form.memoryBytes(), 26u + 1 + 30);
    }
    bool tooLarge = false;
    // With a 75-byte value, 26 + 1 + 75 = 102 is over 100 even after the file is spilled, so the
    // field is refused as too large.
    auto error = readError(reader(), file + part("name=\"v\"", std::string(75, 'v')) + kEnd, &tooLarge);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("the form's fields exceed 100 bytes"), std::string::npos) << *error;
    EXPECT_TRUE(tooLarge);
    EXPECT_TRUE(rootEmpty());
}

TEST_F(MultipartTest, AFailedReadLeavesNoTemporaryFileBehind) {
    // With a 64-byte bound, the 500-byte file goes to disk before each error, so the reader itself
    // must remove what it wrote.
    options_.memoryBytes = 64;
    options_.maxFileBytes = 1000;
    const std::string spilled = part("name=\"a\"; filename=\"a\"", std::string(500, 'a'));
    const std::string cases[] = {
        spilled,                                                                  // body ends early
        spilled + part("name=\"b\"; filename=\"b\"", std::string(300, 'b')),     // ends in a second spill
        spilled + part("name=\"b\"; filename=\"b\"", std::string(1001, 'b')) + kEnd,  // file limit
        spilled + "--XyZ\r\nno-colon\r\n\r\n" + kEnd,                            // malformed later
    };
    for (const auto& body : cases) {
        EXPECT_TRUE(readError(reader(), body).has_value());
        EXPECT_TRUE(rootEmpty());
    }
}

// A body reader like the server's: pieces, then the end or a failure.
class FakeBodyReader : public BodyReader {
public:
    // Pieces are handed out in order. After the last one, next returns an empty view for a normal
    // end, or throws the closed-connection error when failAtEnd is set.
    FakeBodyReader(std::deque<std::string> pieces, bool failAtEnd)
        : pieces_(std::move(pieces)), failAtEnd_(failAtEnd) {}
    std::string_view next() override {
        if (pieces_.empty()) {
            if (failAtEnd_) throw core::Error("http: the connection was closed");
            return {};
        }
        // The piece is moved into current_ so that the returned view stays valid until the next
        // call.
        current_ = std::move(pieces_.front());
        pieces_.pop_front();
        return current_;
    }

private:
    std::deque<std::string> pieces_;
    bool failAtEnd_;
    std::string current_;
};

TEST_F(MultipartTest, ReadsARequestFromItsBodyReaderOrItsBody) {
    // A small memory bound, so the cut read below can leave a temporary file that must be removed.
    options_.memoryBytes = 30;
    const std::string body = part("name=\"f\"; filename=\"f\"", "0123456789") + kEnd;

    Request streamed;
    // The header name is lowercase here and mixed-case below; the reader finds it either way.
    streamed.headers = {{"content-type", kType}};
    streamed.bodyReader = std::make_shared<FakeBodyReader>(
        std::deque<std::string>{body.substr(0, 30), body.substr(30, 45), body.substr(75)}, false);
    EXPECT_EQ(filesOf(reader().read(streamed)), (std::vector<FileView>{{"f", "f", "application/octet-stream",
                                                                          "0123456789"}}));

    Request whole;
    whole.headers = {{"Content-Type", kType}};
    whole.body = body;
    EXPECT_EQ(filesOf(reader().read(whole)).size(), 1u);

    Request cut;  // the client goes away after the file was spilled
    cut.headers = {{"Content-Type", kType}};
    // Only the first 72 bytes arrive before next throws. The reader passes that error on unchanged
    // and leaves the root empty.
    cut.bodyReader = std::make_shared<FakeBodyReader>(std::deque<std::string>{body.substr(0, 72)}, true);
    EXPECT_THROW(
        {
            try {
                reader().read(cut);
            } catch (const core::Error& e) {
                EXPECT_STREQ(e.what(), "http: the connection was closed");
                throw;
            }
        },
        core::Error);
    EXPECT_TRUE(rootEmpty());

    Request untyped;
    untyped.body = body;
    // With a body but no Content-Type header, the read is refused.
    EXPECT_THROW(reader().read(untyped), core::Error);
}

class MultipartServerTest : public test::ServerFixture {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "multipart-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // The server is stopped before the root is removed, so no handler is still writing into
        // it.
        test::ServerFixture::TearDown();
        fs::remove_all(root_);
    }
    fs::path root_;
};

// Through the real server: a chunked upload larger than the server's in-memory body
// limit, read on a streaming route; the form leaves the connection ready for the next
// request, and a refused one leaves nothing on disk.
TEST_F(MultipartServerTest, ReadsAStreamedUploadOffTheConnection) {
    MultipartOptions options;
    options.memoryBytes = 1024;
    options.maxFileBytes = 300000;
    options.tempRoot = root_;
    Router router;
    router.add(
        "/submit", {"POST"},
        [&](Request& req, Response& res) {
            try {
                MultipartForm form = MultipartReader(options).read(req);
                res.body = *form.value("PAGE");
                for (const auto& f : form.files()) {
                    res.body += " " + f.fileName + "=" + std::to_string(f.size) +
                                (std::holds_alternative<fs::path>(f.content) ? " on disk" : " in memory");
                    if (const auto* path = std::get_if<fs::path>(&f.content)) {
                        std::string bytes = slurp(*path);
                        if (bytes != std::string(f.size, 'u')) res.body += " (wrong bytes)";
                    }
                }
            } catch (const MultipartTooLargeError& e) {
                replyError(res, e.what(), 413);
            }
        },
        BodyMode::stream);
    start(std::move(router));  // the server's in-memory body limit is 1024 bytes

    // Builds a chunked request by cutting the body into 4093-byte chunks, each headed by its size
    // in hex and CRLF. For example, 5000 bytes become "ffd" with 4093 bytes, then "38b" with 907,
    // and a final zero-size chunk ends the request.
    auto upload = [](size_t fileBytes) {
        std::string body = part("name=\"PAGE\"", "7") + part("name=\"f\"; filename=\"u.bin\"", std::string(fileBytes, 'u')) +
                           kEnd + std::string(10000, 'e');  // an epilogue the form must read past
        std::string out = "POST /submit HTTP/1.1\r\nHost: t\r\nContent-Type: " + std::string(kType) +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < body.size(); at += 4093) {
            std::string piece = body.substr(at, 4093);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            out += size + piece + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    test::TestClient client(port_);
    // 200000 bytes exceed memoryBytes 1024 but stay within maxFileBytes 300000, so the file goes
    // to disk.
    client.send(upload(200000));
    auto spilled = client.readResponse();
    ASSERT_TRUE(spilled);
    EXPECT_EQ(spilled->body, "7 u.bin=200000 on disk");
    // Sent on the same connection: this request parses only if the previous form read through the
    // epilogue and the final chunk.
    client.send(upload(10));
    auto small = client.readResponse();
    ASSERT_TRUE(small);
    EXPECT_EQ(small->body, "7 u.bin=10 in memory");

    // 300001 is one byte over maxFileBytes, so the handler replies 413 and the spilled part is
    // removed.
    client.send(upload(300001));
    auto refused = client.readResponse();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    EXPECT_TRUE(fs::is_empty(root_));
}

}  // namespace
}  // namespace lumo::http
