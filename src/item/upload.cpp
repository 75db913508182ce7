/*
 * Stores the file parts of a page submission in a temporary table on each data source the upload
 * item names, then records their stored names in the session. UploadFiles groups the parts by
 * field and refuses any restricted or server-owned name. It then reads which data sources each
 * field's upload item names. For each source in first-seen order it opens that source's
 * transaction, takes the dialect's statements and creates the table where the dialect allows. It
 * then stores every file of every field bound to that source. storeFile draws random numbers until
 * storedName gives a name the table does not hold, then inserts the bytes.
 */
#include "item/upload.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "core/error.hpp"
#include "rowread/rowread.hpp"
#include "session/session.hpp"
#include "utils/to_string.hpp"
#include "xsql/value/dialect.hpp"

namespace lumo::item {

namespace {

// Attempts at a free stored name before giving up. With 10 000 numbers per file name
// a table would need thousands of files of one name for this to matter.
constexpr int kNameAttempts = 200;

// Unnests each item's upload_sources array into one row per non-null source, keeping its array
// position. Rows therefore arrive ordered by item sequence, then name, then the source's place in
// the array. $1 is the page id and $2 the array of field names.
constexpr const char* kSelectUploadItems =
    "select i.name, s.id_source from item.t_page_items i "
    "cross join lateral unnest(i.upload_sources) with ordinality as s(id_source, pos) "
    "where i.id_page = $1 and i.name = any($2) and s.id_source is not null "
    "order by i.seq, i.name, s.pos";

// One form field with its files, in the order they were submitted.
struct Field {
    std::string name;  // as a session-value name
    std::vector<const UploadedFile*> files;
    // Data sources that receive this field's files, each listed once, in query order; UploadFiles
    // fills this after grouping.
    std::vector<int64_t> sources;
};

// A file that cannot be opened, or that fails partway through reading, throws instead of yielding
// partial content.
std::string readContent(const UploadedFile& f) {
    if (const auto* bytes = std::get_if<std::string>(&f.content)) return *bytes;
    const auto& path = std::get<std::filesystem::path>(f.content);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw core::Error("cannot read the uploaded file " + f.fileName);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw core::Error("cannot read the uploaded file " + f.fileName);
    return data;
}

// One generator per thread, seeded once, so concurrent requests share no state; numbers range over
// 0 to 9999.
int randomNumber() {
    thread_local std::mt19937 gen(std::random_device{}());
    return std::uniform_int_distribution<int>(0, 9999)(gen);
}

// Unnamed bind values, so every statement is bound by position in the order given.
xsql::BindValues positional(std::vector<xsql::Value> values) {
    xsql::BindValues out;
    for (auto& v : values) out.push_back(xsql::BindValue{"", std::move(v)});
    return out;
}

// A name is taken when the first column of the first row reads as anything other than "0"; no row
// or an empty row means free. The closer releases the result set on every return path.
bool nameTaken(init::ds::Tx& tx, const UploadStatements& st, const std::string& name) {
    auto rows = tx.Query(st.exists, positional({name}));
    xsql::RowsCloser closer(*rows);
    if (!rows->next()) return false;
    auto values = rows->values();
    return !values.empty() && utils::ToString(values.front()) != "0";
}

// The content is read once before the loop and moved only on the attempt that returns, so a retry
// never sees an emptied string. For example, drawing 42 for "a b.txt" stores it as "42_a_b.txt".
std::string storeFile(init::ds::Tx& tx, const UploadStatements& st, const UploadedFile& f) {
    std::string content = readContent(f);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = storedName(randomNumber(), f.fileName);
        if (nameTaken(tx, st, name)) continue;
        tx.Exec(st.insert, positional({name, f.fileName, f.contentType, xsql::Bytes{std::move(content)}}));
        return name;
    }
    throw core::Error("no free name to store the uploaded file " + f.fileName);
}

// The fields in order of their first file, named as session values are.
std::vector<Field> groupByField(const std::vector<UploadedFile>& files) {
    std::vector<Field> fields;
    for (const UploadedFile& f : files) {
        const std::string name = session::toRequestName(f.field);
        // A repeated field name appends to its existing entry, so parts x, y, x give field x with
        // two files and then field y.
        auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& x) { return x.name == name; });
        if (it == fields.end()) it = fields.insert(fields.end(), Field{name, {}, {}});
        it->files.push_back(&f);
    }
    return fields;
}

}  // namespace

// Replacing colons keeps ":" free to join names in the session value; 7 with "my:file.pdf" gives
// "7_my_file.pdf".
std::string storedName(int number, std::string_view fileName) {
    std::string out = std::to_string(number) + "_";
    for (char c : fileName) out.push_back(c == ':' || c == ' ' ? '_' : c);
    return out;
}

// For oracle and firebird, create is empty, so UploadFiles skips the create step and the table
// must already exist.
UploadStatements uploadStatements(std::string_view dialect) {
    switch (xsql::dialectKind(dialect)) {
        case xsql::DialectKind::postgresql:
            return {"CREATE TEMP TABLE IF NOT EXISTS pg_temp.kvel_files (name text, file_name text, file_mime text, "
                    "file_content bytea)",
                    "select count(*) from pg_temp.kvel_files where name = $1",
                    "insert into pg_temp.kvel_files (name, file_name, file_mime, file_content) values ($1, $2, $3, $4)"};
        case xsql::DialectKind::mysql:
            return {"CREATE TEMPORARY TABLE IF NOT EXISTS kvel_files (name TEXT, file_name TEXT, file_mime TEXT, "
                    "file_content LONGBLOB)",
                    "select count(*) from kvel_files where name = ?",
                    "insert into kvel_files(name,file_name,file_mime,file_content) values (?,?,?,?)"};
        case xsql::DialectKind::mssql:
            return {"IF OBJECT_ID('tempdb..#kvel_files') IS NULL CREATE TABLE #kvel_files (name NVARCHAR(MAX), "
                    "file_name NVARCHAR(MAX), file_mime NVARCHAR(255), file_content VARBINARY(MAX))",
                    "select count(*) from #kvel_files where name = ?",
                    "insert into #kvel_files(name,file_name,file_mime,file_content) values (?,?,?,?)"};
        case xsql::DialectKind::oracle:
            // The table must exist; its placeholders are bound by position.
            return {"", "select count(*) from kvel_files where name = :P1",
                    "insert into kvel_files(name,file_name,file_mime,file_content) values(:P1,:P1,:P2,:P3)"};
        case xsql::DialectKind::firebird:
            return {"", "select count(*) from KVEL_FILES where name = ?",
                    "insert into KVEL_FILES(name,file_name,file_mime,file_content) values (?,?,?,?)"};
        case xsql::DialectKind::unsupported: break;
    }
    throw core::Error("unsupported dialect: " + std::string(dialect));
}

void UploadFiles(RequestContext& ctx, const std::string& pageId, const std::vector<UploadedFile>& files) {
    if (files.empty()) return;
    std::vector<Field> fields = groupByField(files);
    std::vector<std::string> names;
    for (const Field& f : fields) names.push_back(f.name);

    // The same rules as for every other request value: no restricted item, no name
    // the server owns.
    const auto levels = session::getProtectionState(names, ctx.repo());
    // Every name is checked before any query or insert, so one refused field leaves nothing
    // stored; the offending name goes only to the debug log.
    for (const std::string& name : names) {
        auto level = levels.find(name);
        if ((level != levels.end() && level->second == "R") || session::isServerOwnedName(name)) {
            ctx.diag().Debug("Session state violation: " + name + "=>(file)");
            throw core::Error("Session state protection violation");
        }
    }

    // Only upload items of this page receive files, each on the data sources it names.
    auto r = ctx.repo().exec(kSelectUploadItems, {pageId, rowread::arrayParam(names)});
    // Each data source appears once, in the order the query first returns it, and this list fixes
    // the order in which transactions are used.
    std::vector<int64_t> sourceOrder;
    for (int i = 0; i < r.rows(); ++i) {
        const std::string name(r.text(i, 0));
        const int64_t source = *rowread::int64(r, i, 1);
        for (Field& f : fields) {
            if (f.name == name && std::find(f.sources.begin(), f.sources.end(), source) == f.sources.end()) {
                f.sources.push_back(source);
            }
        }
        if (std::find(sourceOrder.begin(), sourceOrder.end(), source) == sourceOrder.end()) sourceOrder.push_back(source);
    }
    // A field without a matching item, or whose item lists only null sources, is refused here,
    // still before anything is stored.
    for (const Field& f : fields) {
        if (f.sources.empty()) throw core::Error("File field " + f.name + " is not an upload item of the page");
    }

    for (int64_t source : sourceOrder) {
        auto tx = ctx.GetTx(source);
        const UploadStatements st = uploadStatements(tx->Type());
        if (!st.create.empty()) tx->Exec(st.create, {});
        for (const Field& f : fields) {
            if (std::find(f.sources.begin(), f.sources.end(), source) == f.sources.end()) continue;
            // joined is rebuilt for each source, so a field naming several sources ends with the
            // last source's names. Two files stored as "1_a" and "2_b" give "1_a:2_b".
            std::string joined;
            for (const UploadedFile* file : f.files) {
                const std::string stored = storeFile(*tx, st, *file);
                ctx.diag().Debug("Uploaded file " + file->fileName + " stored as " + stored);
                if (!joined.empty()) joined.push_back(':');
                joined += stored;
            }
            ctx.session().Put(f.name, joined);
        }
    }
}

}  // namespace lumo::item
