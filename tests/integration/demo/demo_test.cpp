// The demo application as a visitor meets it: the real lumo program on a loopback
// port, the repository with the demo rows and the staff directory in a database of
// its own, registered as the data source "demo" the way scripts/run.sh does it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "peers.hpp"
#include "process.hpp"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using nlohmann::json;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One value of a query on a test database.
std::string queryValue(const testing::TestDatabase& db, const std::string& sql) {
    PGconn* c = PQconnectdb(db.connInfo().c_str());
    PGresult* r = PQexec(c, sql.c_str());
    std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0)
                                                                                 : "error: " + std::string(PQresultErrorMessage(r));
    PQclear(r);
    PQfinish(c);
    return out;
}

struct Part {
    std::string name, value;
    std::string fileName = "";     // set: a file part
    std::string contentType = "";
};

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMO_REQUIRE_POSTGRES();
        repo_ = std::make_unique<testing::TestDatabase>();
        data_ = std::make_unique<testing::TestDatabase>();
        // The staff directory goes into a database of its own (a clone of the template,
        // whose public schema is empty).
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(fs::path(LUMO_SOURCE_DIR) / "repository" / "demo_data")) {
            if (e.path().extension() == ".sql") files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
        ASSERT_FALSE(files.empty());
        for (const auto& f : files) data_->exec(readFile(f));

        dir_ = fs::temp_directory_path() / ("lumo-demo-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        port_ = testing::freePort();
        std::ofstream(dir_ / "config.json") << config();
        lumo_ = std::make_unique<testing::ChildProcess>(std::string(LUMO_BINARY_DIR) + "/lumo",
                                                        std::vector<std::string>{}, dir_.string());
        for (int i = 0; i < 250; ++i) {
            try {
                testing::httpRequest(port_, "GET", "/");
                return;
            } catch (const std::exception&) {
                if (lumo_->wait(20ms)) break;
            }
        }
        FAIL() << "server did not start: " << lumo_->stderrText();
    }
    void TearDown() override {
        lumo_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string config() const {
        auto db = [](const init::config::DBSettings& s) {
            return R"("host":")" + s.host + R"(","port":")" + s.port.text + R"(","login":")" + s.login +
                   R"(","password":")" + s.password + R"(","dbName":")" + s.dbName + R"(","minCons":1,"maxCons":4)";
        };
        return R"({"app":{"address":"127.0.0.1","port":")" + std::to_string(port_) +
               R"("},"datasources":[{"name":"demo","dbType":"postgresql",)" + db(data_->settings()) + R"(}],"KVEL":{)" +
               db(repo_->settings()) + "}}";
    }

    testing::HttpReply get(const std::string& target, const std::string& cookie) {
        return testing::httpRequest(port_, "GET", target, "", {"Cookie: session=" + cookie});
    }
    testing::HttpReply submit(const std::vector<Part>& parts, const std::string& cookie) {
        const std::string boundary = "----demoBoundary0b1c2d";
        std::string body;
        for (const auto& p : parts) {
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
            if (!p.fileName.empty()) body += "; filename=\"" + p.fileName + "\"\r\nContent-Type: " + p.contentType;
            body += "\r\n\r\n" + p.value + "\r\n";
        }
        body += "--" + boundary + "--\r\n";
        return testing::httpRequest(port_, "POST", "/lumo/processPage", body,
                                    {"Content-Type: multipart/form-data; boundary=" + boundary,
                                     "Cookie: session=" + cookie});
    }
    static std::string cookieOf(const testing::HttpReply& r) {
        const std::string set = r.header("Set-Cookie");
        if (set.rfind("session=", 0) != 0) return "";
        return set.substr(8, set.find(';') - 8);
    }
    static json body(const testing::HttpReply& r) { return json::parse(r.body, nullptr, false); }

    // The region of a page answer with this static id, at any position and depth.
    static json region(const json& page, const std::string& staticId) {
        std::function<json(const json&)> find = [&](const json& list) -> json {
            for (const auto& r : list) {
                if (r.value("id", json()).is_string() && r["id"] == staticId) return r;
                if (r.contains("childrens")) {
                    if (json found = find(r["childrens"]); !found.is_null()) return found;
                }
            }
            return json();
        };
        for (const char* position : {"top", "left", "body", "footer", "right"}) {
            if (!page.contains(position)) continue;
            if (json found = find(page[position]); !found.is_null()) return found;
        }
        return json();
    }
    // The first href of an HTML fragment that starts with `prefix`.
    static std::string link(const std::string& html, const std::string& prefix) {
        auto at = html.find("href=\"" + prefix);
        if (at == std::string::npos) return "";
        at += 6;
        return html.substr(at, html.find('"', at) - at);
    }
    // A page link of the application ("/content/N?query") as the front-end asks for it.
    static std::string showTarget(const std::string& pageLink) {
        static const std::regex pageLinkForm(R"(^/content/(\d+)(?:\?(.*))?$)");
        std::smatch m;
        if (!std::regex_match(pageLink, m, pageLinkForm)) return "(not a page link: " + pageLink + ")";
        return "/lumo/showPage?page=" + m[1].str() + (m[2].length() ? "&" + m[2].str() : "");
    }

    // Signs the demo user in, in a session started on the landing page.
    std::string signIn() {
        const std::string visitor = cookieOf(testing::httpRequest(port_, "GET", "/lumo/showPage?page=200"));
        auto r = submit({{"PAGE", "201"}, {"REQUEST", "SIGN_IN"}, {"P201_USERNAME", "demo"}, {"P201_PASSWORD", "demo"}},
                        visitor);
        EXPECT_EQ(r.status, 200) << r.body;
        return cookieOf(r);
    }

    // The fields the employee form sends for employee 1 as shown, with `changes`.
    std::vector<Part> employeeForm(const json& shown, const std::map<std::string, std::string>& changes) {
        std::vector<Part> parts = {{"PAGE", "221"}, {"REQUEST", "SAVE"}, {"cs", shown["cs"].dump()}};
        for (const char* name : {"P221_ID", "P221_FIRST_NAME", "P221_LAST_NAME", "P221_EMAIL", "P221_PHONE",
                                 "P221_DEPARTMENT", "P221_MANAGER", "P221_JOB_TITLE", "P221_HIRE_DATE", "P221_SALARY"}) {
            auto changed = changes.find(name);
            parts.push_back({name, changed != changes.end() ? changed->second : shown["items"].value(name, "")});
        }
        return parts;
    }

    std::unique_ptr<testing::TestDatabase> repo_, data_;
    fs::path dir_;
    unsigned short port_ = 0;
    std::unique_ptr<testing::ChildProcess> lumo_;
};

TEST_F(DemoTest, VisitorSignsInBrowsesAndEditsAnEmployee) {
    // First visit: the public landing page, with a cookie for the visitor's session.
    auto r = testing::httpRequest(port_, "GET", "/lumo/showPage?page=200");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string visitor = cookieOf(r);
    ASSERT_FALSE(visitor.empty());
    json page = body(r)["data"];
    EXPECT_EQ(page["name"], "Welcome");
    EXPECT_EQ(page["appName"], "Staff directory");
    EXPECT_THAT(region(page, "figures")["data"]["text"].get<std::string>(), HasSubstr("320 people in 8 departments"));
    EXPECT_EQ(region(page, "intro")["buttons"][0]["href"], "/content/201");

    // The home page is not public: the visitor is sent to the sign-in page.
    r = get("/lumo/showPage?page=210", visitor);
    EXPECT_EQ(r.status, 401);
    EXPECT_THAT(r.body, HasSubstr(R"("redirect":{"link":"/content/201","type":"page")"));

    // A wrong password is refused with the scheme's message; the right one opens a new
    // session and leads to the page the visitor wanted.
    r = submit({{"PAGE", "201"}, {"REQUEST", "SIGN_IN"}, {"P201_USERNAME", "demo"}, {"P201_PASSWORD", "wrong"}}, visitor);
    EXPECT_EQ(r.status, 401);
    EXPECT_THAT(r.body, HasSubstr(R"("title":"Wrong user name or password")"));
    r = submit({{"PAGE", "201"}, {"REQUEST", "SIGN_IN"}, {"P201_USERNAME", "demo"}, {"P201_PASSWORD", "demo"}}, visitor);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["data"]["redirect"]["link"], "/content/210");
    const std::string cookie = cookieOf(r);
    ASSERT_FALSE(cookie.empty());
    ASSERT_NE(cookie, visitor);

    // Home: navigation, breadcrumbs, the department cards and a text with the values the
    // sign-in filled in.
    r = get("/lumo/showPage?page=210", cookie);
    ASSERT_EQ(r.status, 200) << r.body;
    page = body(r)["data"];
    EXPECT_EQ(page["layout"], "SIDEBAR");
    EXPECT_EQ(page["navMenu"]["items"][1]["href"], "/content/220?clear=220");
    EXPECT_EQ(page["navMenu"]["items"][0]["current"], true);
    EXPECT_EQ(page["navBar"]["items"][0]["href"], "/content/200");
    EXPECT_EQ(region(page, "crumbs")["data"]["breadcrumbs"],
              json::parse(R"([{"text":"Home","href":"/content/210","current":true}])"));
    const json cards = region(page, "departments")["data"]["items"];
    ASSERT_EQ(cards.size(), 8u) << cards;
    EXPECT_EQ(cards[0]["title"], "Engineering");
    EXPECT_EQ(cards[0]["href"], "/content/220?clear=220&P220_DEPT=1");
    EXPECT_EQ(cards[0]["text"], "40 people, Berlin");
    EXPECT_THAT(region(page, "welcome")["data"]["text"].get<std::string>(),
                HasSubstr("Signed in as <b>Demo Administrator</b> (admin)."));

    // The list, searched as a link would: one person, whose link carries a checksum
    // because the employee page is protected.
    r = get("/lumo/showPage?page=220&clear=220&P220_SEARCH=hugo.lang1%40", cookie);
    ASSERT_EQ(r.status, 200) << r.body;
    page = body(r)["data"];
    const std::string people = region(page, "people")["data"]["text"];
    EXPECT_THAT(people, HasSubstr(">Lang, Hugo</a>"));
    const std::string employeeLink = link(people, "/content/221?");
    EXPECT_THAT(employeeLink, ::testing::MatchesRegex(R"(/content/221\?clear=221&P221_ID=1&cs=[0-9a-f]{64})"));

    // An address altered in the browser is refused.
    const std::string other = std::regex_replace(employeeLink, std::regex("P221_ID=1"), "P221_ID=2");
    EXPECT_EQ(get(showTarget(other), cookie).status, 403);

    // The employee, loaded by the page's process; the id is protected and hidden.
    r = get(showTarget(employeeLink), cookie);
    ASSERT_EQ(r.status, 200) << r.body;
    const json employee = body(r)["data"];
    EXPECT_EQ(employee["items"]["P221_ID"], "1");
    EXPECT_EQ(employee["items"]["P221_FIRST_NAME"], "Hugo");
    EXPECT_EQ(employee["items"]["P221_EMAIL"], "hugo.lang1@example.com");
    EXPECT_EQ(employee["items"]["P221_DEPARTMENT"], "1");
    EXPECT_TRUE(employee["cs"].contains("P221_ID"));
    EXPECT_EQ(employee["hidden"], json::parse(R"(["P221_ID"])"));
    ASSERT_EQ(employee["dynamicActions"].size(), 1u);
    EXPECT_EQ(employee["dynamicActions"][0]["selectors"], json::parse(R"(["#P221_DEPARTMENT"])"));
    const json form = region(employee, "employee")["data"]["items"];
    auto formItem = [&](const std::string& name) {
        for (const auto& e : form)
            if (e.value("name", json()) == name) return e;
        return json();
    };
    EXPECT_EQ(formItem("P221_DEPARTMENT")["list"].size(), 8u);
    EXPECT_EQ(formItem("P221_SALARY").value("readonly", false), false);  // an administrator may change it
    const std::string documents = region(employee, "documents")["data"]["text"];
    EXPECT_THAT(documents, HasSubstr(">welcome.txt</a>"));
    EXPECT_THAT(link(documents, "/lumo/download?"),
                ::testing::MatchesRegex(R"(/lumo/download\?page=221&REQUEST=DOCUMENT&P221_DOC=1&cs=[0-9a-f]{64})"));

    // The document downloads as an attachment; its signed address cannot be turned to
    // another document.
    const std::string download = link(documents, "/lumo/download?");
    r = get(download, cookie);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"welcome.txt\"; filename*=UTF-8''welcome.txt");
    EXPECT_EQ(r.body, "Welcome to the staff directory.\n");
    EXPECT_EQ(get(std::regex_replace(download, std::regex("P221_DOC=1"), "P221_DOC=2"), cookie).status, 403);

    // A submission refused by a validation changes nothing.
    r = submit(employeeForm(employee, {{"P221_EMAIL", "hugo at example"}}), cookie);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body,
              R"({"code":400,"errors":[{"id":"P221_EMAIL","title":"E-mail address hugo at example is not valid"}]})"
              "\n");
    EXPECT_EQ(queryValue(*data_, "select email from employees where id = 1"), "hugo.lang1@example.com");

    // A correct one writes the row and leads back to the list.
    r = submit(employeeForm(employee, {{"P221_EMAIL", "hugo.lang@example.com"}, {"P221_SALARY", "61000.50"}}), cookie);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["data"]["message"], "Employee saved");
    EXPECT_EQ(body(r)["data"]["redirect"]["link"], "/content/220");
    EXPECT_EQ(queryValue(*data_, "select email || ' ' || salary || ' ' || updated_by from employees where id = 1"),
              "hugo.lang@example.com 61000.50 demo");
}

TEST_F(DemoTest, RefusedEmployeeSubmissions) {
    const std::string cookie = signIn();
    auto r = get("/lumo/showPage?page=220&clear=220&P220_SEARCH=hugo.lang1%40", cookie);
    const std::string employeeLink = link(region(body(r)["data"], "people")["data"]["text"], "/content/221?");
    r = get(showTarget(employeeLink), cookie);
    ASSERT_EQ(r.status, 200) << r.body;
    const json employee = body(r)["data"];

    struct Case {
        const char* name;
        std::map<std::string, std::string> changes;
        int status;
        std::string errors;
    };
    const Case cases[] = {
        // Required items are reported first, alone.
        {"missing names", {{"P221_FIRST_NAME", ""}, {"P221_LAST_NAME", ""}, {"P221_EMAIL", "x"}}, 400,
         R"([{"id":"P221_FIRST_NAME","title":"First name - заполните поле"},)"
         R"({"id":"P221_LAST_NAME","title":"Last name - заполните поле"}])"},
        {"address of another employee", {{"P221_EMAIL", "OLGA.weber2@example.com"}}, 400,
         R"([{"id":"P221_EMAIL","title":"Another employee already uses OLGA.weber2@example.com"}])"},
        {"phone and salary in the wrong form", {{"P221_PHONE", "call me"}, {"P221_SALARY", "a lot"}}, 400,
         R"([{"id":"P221_PHONE","title":"A phone number holds digits, blanks, brackets and dashes"},)"
         R"({"id":"P221_SALARY","title":"The salary is a plain amount such as 52000.50"}])"},
        {"another employee's id", {{"P221_ID", "2"}}, 500,
         R"([{"title":"Session state protection violation","detail":"Alteration of protected item P221_ID"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r = submit(employeeForm(employee, c.changes), cookie);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(body(r)["errors"], json::parse(c.errors)) << r.body;
    }
    EXPECT_EQ(queryValue(*data_, "select count(*) from employees where updated_by is not null"), "0");
}

TEST_F(DemoTest, DocumentUploadedInTheModalPage) {
    const std::string cookie = signIn();
    auto r = get("/lumo/showPage?page=220&clear=220&P220_SEARCH=olga.weber2%40", cookie);
    r = get(showTarget(link(region(body(r)["data"], "people")["data"]["text"], "/content/221?")), cookie);
    ASSERT_EQ(r.status, 200) << r.body;
    const json employee = body(r)["data"];
    EXPECT_THAT(region(employee, "documents")["data"]["text"].get<std::string>(), HasSubstr("No documents yet."));

    // The button of the documents region opens the modal page for this employee.
    const std::string add = region(employee, "documents")["buttons"][0]["href"];
    EXPECT_THAT(add, ::testing::MatchesRegex(R"(/content/230\?P230_EMPLOYEE_ID=2&cs=[0-9a-f]{64})"));
    r = get(showTarget(add), cookie);
    ASSERT_EQ(r.status, 200) << r.body;
    const json modal = body(r)["data"];
    EXPECT_EQ(modal["layout"], "MODAL");
    ASSERT_TRUE(modal["cs"].contains("P230_EMPLOYEE_ID"));

    // Without a file the form is refused; with one the document is kept and the modal
    // page is told to close.
    const std::vector<Part> fields = {{"PAGE", "230"}, {"REQUEST", "UPLOAD"}, {"P230_EMPLOYEE_ID", "2"},
                                      {"cs", modal["cs"].dump()}};
    r = submit(fields, cookie);
    EXPECT_EQ(r.status, 400);
    EXPECT_THAT(r.body, HasSubstr(R"("id":"P230_FILE")"));
    auto withFile = fields;
    withFile.push_back({"P230_FILE", "line one\nline two\n", "notes on Olga.txt", "text/plain"});
    r = submit(withFile, cookie);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["data"]["message"], "Document stored");
    EXPECT_EQ(body(r)["data"]["acceptModal"], true);
    EXPECT_EQ(queryValue(*data_, "select file_name || ' ' || mime_type || ' ' || length(content) || ' ' || uploaded_by "
                                 "from employee_documents where employee_id = 2"),
              "notes on Olga.txt text/plain 18 demo");
}

}  // namespace
}  // namespace lumo
