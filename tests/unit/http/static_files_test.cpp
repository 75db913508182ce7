#include "http/static_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/error.hpp"

namespace lumo::http {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A folder `outside/` next to the served `web/`, which links into it in every way a
// folder can be left: a file link, a folder link, a link whose index lies outside.
class StaticFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("lumo-static-" + std::to_string(::getpid()));
        fs::remove_all(base_);
        const fs::path web = base_ / "web";
        write(web / "index.html", "<h1>home</h1>");
        write(web / "app.js", "export {};");
        write(web / "style.CSS", "body{}");
        write(web / "data.bin", "\x01\x02");
        write(web / "a b.txt", "spaced");
        write(web / ".secret", "hidden");
        write(web / "docs" / "index.html", "<h1>docs</h1>");
        write(web / "docs" / "page.json", "{}");
        fs::create_directories(web / "empty");  // a subfolder without index.html
        write(base_ / "outside" / "passwd.txt", "root:x:0:0");
        write(base_ / "outside" / "index.html", "<h1>outside</h1>");
        write(base_ / "web-sibling" / "x.txt", "sibling");
        fs::create_symlink(base_ / "outside" / "passwd.txt", web / "leak.txt");
        fs::create_symlink(base_ / "outside", web / "out");
        fs::create_symlink("../web-sibling", web / "sib");
        fs::create_symlink("app.js", web / "alias.js");  // a link that stays inside
        write(web / "indexout" / "keep.txt", "k");
        fs::create_symlink(base_ / "outside" / "index.html", web / "indexout" / "index.html");

        folder_ = std::make_shared<StaticFolder>((base_ / "web").string());
        router_.add("/lumo/showPage", {"GET"}, [](Request&, Response& res) { res.body = "page"; });
        router_.add("/lumo/processPage", {"POST"}, [](Request&, Response& res) { res.body = "process"; });
        addStaticRoute(router_, folder_);
    }
    void TearDown() override { fs::remove_all(base_); }

    fs::path base_;
    std::shared_ptr<StaticFolder> folder_;
    Router router_;
};

TEST_F(StaticFilesTest, PathsAnswer) {
    struct Case {
        std::string method, path, query;
        int status;
        std::string body;         // checked for 200 and 301
        std::string contentType;  // checked for 200
        std::string location;     // checked for 301
    };
    const std::string kHtml = "text/html; charset=utf-8";
    const Case cases[] = {
        {"GET", "/", "", 200, "<h1>home</h1>", kHtml, ""},
        {"GET", "/index.html", "", 200, "<h1>home</h1>", kHtml, ""},
        {"GET", "/app.js", "", 200, "export {};", "text/javascript; charset=utf-8", ""},
        {"GET", "/style.CSS", "", 200, "body{}", "text/css; charset=utf-8", ""},
        {"GET", "/data.bin", "", 200, "\x01\x02", "application/octet-stream", ""},
        {"GET", "/a%20b.txt", "", 200, "spaced", "text/plain; charset=utf-8", ""},
        {"GET", "/docs/", "", 200, "<h1>docs</h1>", kHtml, ""},
        {"GET", "/docs/page.json", "", 200, "{}", "application/json", ""},
        {"GET", "/alias.js", "", 200, "export {};", "text/javascript; charset=utf-8", ""},
        // HEAD: the same head; the server leaves the body out on the wire
        {"HEAD", "/app.js", "", 200, "export {};", "text/javascript; charset=utf-8", ""},
        // a folder named without its slash is sent to it, so relative links work
        {"GET", "/docs", "x=1", 301, "", "", "docs/?x=1"},
        // no listing: a folder without index.html is not found, with or without slash
        {"GET", "/empty/", "", 404, "", "", ""},
        {"GET", "/empty", "", 404, "", "", ""},
        {"GET", "/missing.js", "", 404, "", "", ""},
        {"GET", "/app.js/", "", 404, "", "", ""},
        {"GET", "/.secret", "", 404, "", "", ""},
        // symbolic links out of the folder, to a file, a folder, a sibling with a
        // common name prefix, and an index.html that points out
        {"GET", "/leak.txt", "", 404, "", "", ""},
        {"GET", "/out/passwd.txt", "", 404, "", "", ""},
        {"GET", "/out/", "", 404, "", "", ""},
        {"GET", "/sib/x.txt", "", 404, "", "", ""},
        {"GET", "/indexout/", "", 404, "", "", ""},
        // an escaped slash never reaches the folder; dots are cleaned first (301)
        {"GET", "/docs%2Fpage.json", "", 404, "", "", ""},
        {"GET", "/out%2f..%2f..%2fweb-sibling%2fx.txt", "", 404, "", "", ""},
        {"GET", "/../outside/passwd.txt", "", 301, "", "", "/outside/passwd.txt"},
        {"GET", "/%2e%2e/outside/passwd.txt", "", 301, "", "", "/outside/passwd.txt"},
        {"GET", "/%00", "", 404, "", "", ""},
        // only GET and HEAD
        {"POST", "/app.js", "", 405, "", "", ""},
        {"PUT", "/", "", 405, "", "", ""},
        // the server's own routes keep their answers, 405 included
        {"GET", "/lumo/showPage", "", 200, "page", "", ""},
        {"GET", "/lumo/processPage", "", 405, "", "", ""},
        {"POST", "/lumo/showPage", "", 405, "", "", ""},
        {"GET", "/lumo/unknown", "", 404, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        Request req;
        req.method = c.method;
        req.rawPath = c.path;
        req.rawQuery = c.query;
        Response res;
        router_.dispatch(req, res);
        EXPECT_EQ(res.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(res.body, c.body);
            if (!c.contentType.empty()) {
                EXPECT_EQ(std::string(res.header("Content-Type").value_or("")), c.contentType);
                EXPECT_EQ(std::string(res.header("X-Content-Type-Options").value_or("")), "nosniff");
            }
        } else if (c.status == 301) {
            EXPECT_EQ(std::string(res.header("Location").value_or("")), c.location);
        } else if (c.status == 404) {
            EXPECT_EQ(res.body, "404 page not found\n");
            EXPECT_EQ(std::string(res.header("X-Content-Type-Options").value_or("")), "nosniff");
        }
    }
}

TEST_F(StaticFilesTest, FolderMustExist) {
    EXPECT_EQ(folder_->root(), fs::canonical(base_ / "web").string());
    EXPECT_THROW(StaticFolder((base_ / "nowhere").string()), core::Error);
    EXPECT_THROW(StaticFolder((base_ / "web" / "app.js").string()), core::Error);
}

TEST(Router, PrefixRouteRest) {
    Router r;
    r.addPrefix("/files/", "rest", {"GET"}, [](Request&, Response&) {});
    struct Case {
        std::string path;
        int status;  // 0: the prefix route takes it
        std::string rest;
    };
    const Case cases[] = {
        {"/files", 0, ""},       {"/files/", 0, ""},          {"/files/a/b", 0, "a/b"},
        {"/files/a/", 0, "a/"},  {"/files/a%20b", 0, "a b"},  {"/filesx", 404, ""},
        {"/", 404, ""},          {"/files/a%2Fb", 404, ""},   {"/other/files", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto m = r.resolve("GET", c.path, "");
        if (c.status == 0) {
            ASSERT_NE(m.handler, nullptr);
            EXPECT_EQ(m.pathVars.at("rest"), c.rest);
        } else {
            EXPECT_EQ(m.handler, nullptr);
            EXPECT_EQ(m.answer.status, c.status);
        }
    }
    EXPECT_THROW(r.addPrefix("/a/{x}", "rest", {}, [](Request&, Response&) {}), core::Error);
}

}  // namespace
}  // namespace lumo::http
