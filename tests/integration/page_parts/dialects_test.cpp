// Autocomplete search, the autocomplete entry and uploads on real PostgreSQL, MariaDB
// and Firebird data sources, and the statements of the dialects without a peer.
#include <cstdio>
#include <fstream>

#include "data_source_peers.hpp"
#include "fixture.hpp"
#include "init/db/firebird/firebird_driver.hpp"
#include "init/db/mysql/driver.hpp"
#include "item/item.hpp"
#include "init/ds/transactions.hpp"
#include "item/upload.hpp"
#include "utils/to_string.hpp"

namespace lumo::item {
namespace {

using testing::kPageId;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

// Tests autocomplete search, the autocomplete entry lookup and file uploads against a second data
// source of each dialect, then checks statement texts and select options that need no peer.
// DialectTest is parameterized by dialect name. Its SetUp registers the MySQL and Firebird
// drivers, records data source 2 in the repository and connects it to that dialect's server, so
// every parameterized test reaches the peer through source id 2. Spelling holds per-dialect
// variants of SQL or expected text, and spelt picks the one for the current parameter.
// UploadRefusalTest and the plain tests rely on the repository fixture alone.
init::config::DBSettings firebirdSettings() {
    auto p = *testing::peerParams("LUMO_TEST_FIREBIRD");
    init::config::DBSettings s;
    s.dbType = "firebird";
    s.host = p["host"];
    // The port arrives as text and is kept as a text JSON scalar.
    s.port = init::config::JsonScalar::ofText(p["port"]);
    s.dbName = p["dbname"];
    s.login = p["user"];
    s.password = p["password"];
    s.maxCons = 2;
    return s;
}

// The same statement or expected text written for PostgreSQL, MySQL and Firebird, in that order.
struct Spelling {
    std::string pg, my, fb;
};

// Data source 2 of the dialect under test (the repository itself for postgresql).
class DialectTest : public testing::PageFixture, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        // The peer checks come before the base SetUp, so a missing peer skips the test before any
        // repository is built.
        if (dialect() == "mysql") LUMO_REQUIRE_MYSQL();
        if (dialect() == "firebird") LUMO_REQUIRE_FIREBIRD();
        PageFixture::SetUp();
        // After a failed or skipped base set-up there is no pool, so registering drivers and
        // adding a source must not run.
        if (HasFatalFailure() || IsSkipped()) return;
        init::db::sql::registerDriver(init::db::Driver::MySql, init::db::mysql::makeDriver);
        init::db::sql::registerDriver(init::db::Driver::Firebird, [](const init::db::Config& c) {
            return init::db::firebird::makeFirebirdDriver(c);
        });
        // Source 2 has to exist in the repository table before AddSource registers it under the
        // name "peer".
        given("insert into app.t_data_sources (id, source_name) values (2, 'peer')");
        init::config::DBSettings s;
        if (dialect() == "mysql") {
            s = testing::mysqlPeer()->settings();
        } else if (dialect() == "firebird") {
            s = firebirdSettings();
        } else {
            // For postgresql the repository database doubles as the peer, with its type forced to
            // postgresql.
            s = db_->settings();
            s.dbType = "postgresql";
        }
        init::ds::AddSource(*pool_, init::db::sql::Open(s), "peer", dialect(), registry_);
    }
    const std::string& dialect() const { return GetParam(); }
    // Any dialect other than mysql and firebird falls back to the PostgreSQL spelling.
    const std::string& spelt(const Spelling& s) const {
        if (dialect() == "mysql") return s.my;
        if (dialect() == "firebird") return s.fb;
        return s.pg;
    }
    Item itemWithLov(const std::string& name, const std::string& type, const std::optional<std::string>& lov) {
        Item item;
        item.Name = name;
        item.Type = type;
        item.Lov = lov;
        // Every item built here reads its list of values from data source 2, the peer.
        item.sourceID = 2;
        return item;
    }
};

// 150 entries "<x>ab<y> <n>" in mixed case, keyed by n, and one that never matches.
const Spelling kWords{
    "select 'Tab ' || g as \"Display Name\", g as \"Key\" from generate_series(1, 150) g union all select 'none', 0",
    "select concat('tAB ', seq) as `Display Name`, seq as `Key` from seq_1_to_150 union all select 'none', 0",
    "select 'xaB ' || r as \"Display Name\", r as \"Key\" from "
    "(select row_number() over () as r from rdb$types) t where r <= 150 "
    "union all select 'none', 0 from rdb$database"};

// Keeps only the display texts, in entry order, so matchers can compare them.
std::vector<std::string> displays(const std::vector<LOV>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.display);
    return out;
}

// "AB" matches all 150 entries case-insensitively ("Tab", "tAB" and "xaB" each contain ab), so the
// result is capped at kSearchLimit and never includes "none".
TEST_P(DialectTest, SearchMatchesAnywhereInAnyCaseAtMostAHundred) {
    const Item item = itemWithLov("P7_WORD", "AUTOCOMPLETE", spelt(kWords));
    const auto many = Search(item, ctx(), "AB");
    EXPECT_EQ(many.size(), static_cast<size_t>(kSearchLimit));
    for (const auto& e : many) EXPECT_THAT(e.display, ::testing::Not(HasSubstr("none")));

    // "B 15" needs a 15 right after the blank: among 1 to 150 only 15 and 150 qualify, so exactly
    // two entries come back.
    const auto few = Search(item, ctx(), "B 15");
    EXPECT_EQ(few.size(), 2u);
    const std::string prefix = spelt({"Tab ", "tAB ", "xaB "});
    EXPECT_THAT(displays(few), UnorderedElementsAre(prefix + "15", prefix + "150"));
    // Keys come back as text, so 15 and 150 are compared as strings.
    for (const auto& e : few) EXPECT_TRUE(e.value == "15" || e.value == "150") << e.value;

    // No entry contains "zz", so nothing is returned.
    EXPECT_TRUE(Search(item, ctx(), "zz").empty());
    // Without a list of values there is nothing to search.
    EXPECT_TRUE(Search(itemWithLov("P7_BARE", "AUTOCOMPLETE", std::nullopt), ctx(), "ab").empty());
}

TEST_P(DialectTest, AutocompleteFetchesTheEntryOfItsValue) {
    Item item = itemWithLov("P7_WORD", "AUTOCOMPLETE", spelt(kWords));
    // While the session holds no value for the item, GetLov leaves its list empty.
    GetLov(item, ctx());
    EXPECT_TRUE(item.List.empty());
    // Once the session holds key 42, GetLov fetches only the entry whose key is 42.
    session().Put("P7_WORD", "42");
    GetLov(item, ctx());
    ASSERT_EQ(item.List.size(), 1u);
    EXPECT_EQ(item.List[0].display, spelt({"Tab 42", "tAB 42", "xaB 42"}));
    EXPECT_EQ(item.List[0].value, "42");
}

TEST_P(DialectTest, UploadsStoreEveryFileOfAnUploadItem) {
    if (dialect() == "firebird") {
        // On Firebird the application provides the table; the test makes one of its own.
        utils::TextMap values;
        // A separate transaction on source 2 creates the table and commits it, so the table exists
        // before UploadFiles runs; "recreate" replaces any table left from an earlier run.
        init::ds::Transactions setup(registry_);
        auto tx = setup.GetTx(2, values);
        tx->Exec("recreate table KVEL_FILES (name varchar(300), file_name varchar(300), file_mime varchar(255), "
                 "file_content blob sub_type binary)",
                 {});
        tx->Commit(values);
    }
    // P7_DOC accepts uploads into source 2. P7_NOTE is on the page but has no upload sources.
    given(std::string("insert into item.t_page_items (id_page, name, upload_sources, seq) values ('") + kPageId +
          "', 'P7_DOC', '{2}', 1), ('" + kPageId + "', 'P7_NOTE', null, 2)");
    const std::string path = ::testing::TempDir() + "upload_spill.bin";
    {
        std::ofstream out(path, std::ios::binary);
        // The explicit length of 13 keeps the embedded NUL, which a C string would cut off after
        // "spilled".
        out << std::string("spilled\0bytes", 13);
    }
    // The lowercase "p7_doc" still counts as P7_DOC. The second file's content is read from the
    // file on disk.
    const std::vector<UploadedFile> files = {
        {"p7_doc", "first.txt", "text/plain", std::string("in memory")},
        {"P7_DOC", "my file:v2.bin", "application/octet-stream", std::filesystem::path(path)},
    };
    UploadFiles(ctx(), kPageId, files);
    // The spill file is removed right after the call, so its bytes must already be stored.
    std::remove(path.c_str());

    const std::string value = session().Get("P7_DOC");
    // The session value lists the stored names in upload order, separated by colons. Each name has
    // a numeric prefix, and blanks and colons are replaced by underscores.
    EXPECT_THAT(value, MatchesRegex("[0-9]+_first\\.txt:[0-9]+_my_file_v2\\.bin"));
    auto tx = ctx().GetTx(2);
    // On PostgreSQL the upload table is read from the pg_temp schema.
    auto rows = tx->Query(
        spelt({"select name, file_name, file_mime, file_content from pg_temp.kvel_files order by file_name",
               "select name, file_name, file_mime, file_content from kvel_files order by file_name",
               "select name, file_name, file_mime, file_content from KVEL_FILES order by file_name"}),
        {});
    xsql::RowsCloser closer(*rows);
    std::vector<std::string> stored;
    while (rows->next()) {
        std::string line;
        // Each row becomes its values joined by '|' with a trailing one, so the binary content,
        // NUL included, is compared whole.
        for (const auto& v : rows->values()) line += utils::ToString(v) + "|";
        stored.push_back(line);
    }
    ASSERT_EQ(stored.size(), 2u);
    // Splitting at the first colon works because colons inside stored names are already replaced.
    const auto sep = value.find(':');
    // Ordering by file_name puts "first.txt" before "my file:v2.bin".
    EXPECT_EQ(stored[0], value.substr(0, sep) + "|first.txt|text/plain|in memory|");
    EXPECT_EQ(stored[1], value.substr(sep + 1) + "|my file:v2.bin|application/octet-stream|" +
                             std::string("spilled\0bytes", 13) + "|");
}

// The parameter string is also the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Dialects, DialectTest, ::testing::Values("postgresql", "mysql", "firebird"),
                         [](const auto& info) { return info.param; });

// Refusals are decided on the repository, before any data source is used.
class UploadRefusalTest : public testing::PageFixture {};

// Each case pairs a valid P7_DOC file with one bad field. The whole batch is refused, P7_DOC stays
// empty even for its valid file, and APP_USER keeps "alice".
TEST_F(UploadRefusalTest, UploadsIntoOtherFieldsAreRefused) {
    // P7_LOCKED has protection level 'R'. The P7_DOC row on page 9 serves the other-page check at
    // the end.
    given(std::string("insert into item.t_page_items (id_page, name, upload_sources, protection_level, seq) values ('") +
          kPageId + "', 'P7_DOC', '{1}', null, 1), ('" + kPageId + "', 'P7_NOTE', null, null, 2), ('" + kPageId +
          "', 'P7_LOCKED', '{1}', 'R', 3), ((select id from page.t_pages where page_num = 9), 'P7_DOC', '{1}', "
          "null, 4)");
    const struct {
        const char* field;
        const char* error;
    } cases[] = {
        {"P7_NOTE", "File field P7_NOTE is not an upload item of the page"},
        {"P7_ELSEWHERE", "File field P7_ELSEWHERE is not an upload item of the page"},
        {"APP_USER", "Session state protection violation"},
        {"P7_LOCKED", "Session state protection violation"},
    };
    for (const auto& c : cases) {
        const std::vector<UploadedFile> files = {{"P7_DOC", "ok.txt", "text/plain", std::string("a")},
                                                 {c.field, "evil.txt", "text/plain", std::string("b")}};
        EXPECT_EQ(errorOf([&] { UploadFiles(ctx(), kPageId, files); }), c.error) << c.field;
        EXPECT_EQ(session().Get("P7_DOC"), "") << c.field;
        EXPECT_EQ(session().Get("APP_USER"), "alice");
    }
    // The same item name on another page does not make this page accept it.
    const std::vector<UploadedFile> onOtherPage = {{"P7_DOC", "ok.txt", "text/plain", std::string("a")}};
    // Reads page 9's id as text for the final upload.
    const std::string otherPage = [&] {
        auto r = pool_->exec("select id::text from page.t_pages where page_num = 9");
        return std::string(r.text(0, 0));
    }();
    // Page 7 loses its items, so P7_DOC remains an upload item only of page 9.
    given(std::string("delete from item.t_page_items where id_page = '") + kPageId + "'");
    EXPECT_EQ(errorOf([&] { UploadFiles(ctx(), kPageId, onOtherPage); }),
              "File field P7_DOC is not an upload item of the page");
    // Named with page 9's id, the same upload is accepted.
    UploadFiles(ctx(), otherPage, onOtherPage);
    EXPECT_THAT(session().Get("P7_DOC"), MatchesRegex("[0-9]+_ok\\.txt"));
}

// Dialects without a peer here: the texts they are sent.
TEST(DialectStatements, SearchConditionsAndQuotedNames) {
    // Each column holds its dialect's quote character, which must appear doubled in the output: ""
    // for postgresql, `` for mysql, ]] for mssql.
    const struct {
        const char* dialect;
        const char* column;
        const char* placeholder;
        const char* expected;
    } cases[] = {
        {"postgresql", "Shown \"Name\"", "$3", R"(lower("Shown ""Name"""::text) like lower('%'||$3||'%'))"},
        {"mysql", "a`b", "?", "lower(`a``b`) like CONCAT('%', lower(?), '%')"},
        {"mssql", "Shown]Name", "@kvlpar0", "lower([Shown]]Name]) like '%'+lower(@kvlpar0)+'%'"},
        {"oracle", "NAME", ":kvlpar0", R"(lower("NAME") like lower ('%'||:kvlpar0||'%'))"},
        {"firebird", "Display Name", "?", R"(lower("Display Name") like lower ('%'||?||'%'))"},
    };
    for (const auto& c : cases) EXPECT_EQ(searchCondition(c.dialect, c.column, c.placeholder), c.expected);
    // Dialect names are case-sensitive, so "PostgreSQL" throws.
    EXPECT_THROW(searchCondition("PostgreSQL", "a", "?"), core::Error);
}

TEST(DialectStatements, UploadTables) {
    // Oracle and Firebird get no create statement. In Oracle's insert, name and file_name both
    // bind :P1.
    EXPECT_EQ(uploadStatements("oracle").create, "");
    EXPECT_EQ(uploadStatements("oracle").insert,
              "insert into kvel_files(name,file_name,file_mime,file_content) values(:P1,:P1,:P2,:P3)");
    EXPECT_THAT(uploadStatements("mssql").create, HasSubstr("IF OBJECT_ID('tempdb..#kvel_files') IS NULL"));
    EXPECT_THAT(uploadStatements("mssql").insert, HasSubstr("#kvel_files"));
    EXPECT_EQ(uploadStatements("firebird").create, "");
    // Worked example: 42 and "a b:c.txt" become "42_" followed by the name with its blank and
    // colon made underscores.
    EXPECT_EQ(storedName(42, "a b:c.txt"), "42_a_b_c.txt");
}

TEST(SelectOptions, ReadFromTheSettingsOfSelects) {
    const struct {
        const char* type;
        std::optional<std::string> settings;
        std::optional<SelectOptions> expected;
    } cases[] = {
        {"SELECT", R"j({"showNullValue":true,"nullValue":"-","displayNullValue":"(none)","showClearButton":true})j",
         SelectOptions{true, "-", "(none)", true}},
        // A key of the wrong type keeps its default, the others are read.
        {"SELECT", R"({"showNullValue":"yes","nullValue":"-"})", SelectOptions{false, "-", "", false}},
        {"SELECT", "not json", SelectOptions{}},
        {"SELECT", std::nullopt, std::nullopt},
        {"TEXT", R"({"showNullValue":true})", std::nullopt},
    };
    for (const auto& c : cases) {
        Item item;
        item.Type = c.type;
        item.JSSettings = c.settings;
        // The failure message shows the settings, or "(null)" when there are none.
        EXPECT_EQ(ParseSelectOpt(item), c.expected) << c.settings.value_or("(null)");
    }
}

}  // namespace
}  // namespace lumo::item
