// The Oracle backend against the stub client library built next to this test (stub/):
// the same dlopen path a real Instant Client goes through, with every OCI call
// recorded and the server's answers scripted.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/error.hpp"
#include "init/db/oracle/oci_api.hpp"
#include "init/db/oracle/oracle_driver.hpp"
#include "value_print.hpp"

namespace lumo::init::db::oracle {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using sql::ColumnDescription;
using sql::OutParam;
using xsql::BindValues;
using xsql::Value;

// The control functions the stub exports next to OCI.
class Stub {
public:
    // Opening the same path the driver loads gives this process one copy of the stub, so the
    // control functions here steer the OCI calls the driver makes. RTLD_NOW makes an unresolved
    // symbol fail at open. Each control function is then resolved by name, and a missing one
    // throws core::Error naming it. The final reset empties the log, the script and the pending
    // failures, but not the count of live handles.
    Stub() {
        handle_ = dlopen(LUMO_OCI_STUB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw core::Error(std::string("cannot open the OCI stub: ") + dlerror());
        load(reset_, "ocistub_reset");
        load(log_, "ocistub_log");
        load(setOutput_, "ocistub_set_output");
        load(addColumn_, "ocistub_add_column");
        load(addRow_, "ocistub_add_row");
        load(setRowCount_, "ocistub_set_row_count");
        load(fail_, "ocistub_fail");
        load(live_, "ocistub_live_handles");
        reset_();
    }

    // ocistub_log returns one buffer, rewritten on each call, holding every recorded line with a
    // newline after it. The stream copies that buffer at once and splits it back into lines.
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        std::istringstream in(log_());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The log lines that start with one of `prefixes`, in order.
    std::vector<std::string> logOf(std::initializer_list<std::string> prefixes) const {
        std::vector<std::string> out;
        for (const auto& l : log()) {
            for (const auto& p : prefixes) {
                // rfind at position 0 is a prefix test. The break keeps a line that matches
                // several prefixes from being added twice. The two-space prefix picks out the
                // bound values the stub writes under each OCIStmtExecute.
                if (l.rfind(p, 0) == 0) {
                    out.push_back(l);
                    break;
                }
            }
        }
        return out;
    }
    // This calls ocistub_reset, so besides the log it also drops scripted outputs, columns, rows,
    // the row count and pending failures.
    void clearLog() const { reset_(); }
    void output(const char* name, const char* value) const { setOutput_(name, value); }
    // Arguments pass straight to ocistub_add_column. nullable becomes 1 or 0, and form defaults to
    // 1.
    void column(const char* name, unsigned short type, unsigned short size, short precision = 0, signed char scale = 0,
                bool nullable = true, int form = 1) const {
        addColumn_(name, type, size, precision, scale, nullable ? 1 : 0, form);
    }
    // A nullptr cell scripts a NULL. The stub copies the text during the call, so the vector may
    // go away afterwards.
    void row(std::vector<const char*> cells) const { addRow_(cells.data(), static_cast<int>(cells.size())); }
    void rowCount(unsigned n) const { setRowCount_(n); }
    void fail(const char* function, int code, const char* message) const { fail_(function, code, message); }
    int liveHandles() const { return live_(); }

private:
    template <class F>
    void load(F*& target, const char* name) {
        // The cast gives the symbol the pointer type of target, which has to match the stub's
        // extern "C" definition of that control function.
        target = reinterpret_cast<F*>(dlsym(handle_, name));
        if (target == nullptr) throw core::Error(std::string("the OCI stub lacks ") + name);
    }

    void* handle_ = nullptr;
    void (*reset_)() = nullptr;
    const char* (*log_)() = nullptr;
    void (*setOutput_)(const char*, const char*) = nullptr;
    void (*addColumn_)(const char*, unsigned short, unsigned short, short, signed char, int, int) = nullptr;
    void (*addRow_)(const char* const*, int) = nullptr;
    void (*setRowCount_)(unsigned) = nullptr;
    void (*fail_)(const char*, int, const char*) = nullptr;
    int (*live_)() = nullptr;
};

// Host, port and dbName show up together in the OCIServerAttach log line, and login and password
// in OCISessionBegin. Each runtime option becomes one alter session statement on every connect.
Config oracleConfig() {
    Config c;
    c.dbType = "oracle";
    c.name = "hr";
    c.host = "db.example";
    c.port = config::JsonScalar::ofNumber(1521);
    c.dbName = "ORCLPDB1";
    c.login = "scott";
    c.password = "tiger";
    c.runtimeOptions = {{"NLS_DATE_FORMAT", "'YYYY-MM-DD'"}, {"TIME_ZONE", "'UTC'"}};
    return c;
}

// An empty name makes a bind positional, as PositionalBindsGoByPosition shows through
// OCIBindByPos.
BindValues positional(std::vector<Value> values) {
    BindValues out;
    for (auto& v : values) out.push_back({"", std::move(v)});
    return out;
}

// The boolean block the executors wrap a condition in (abridged).
const std::string kBooleanBlock =
    "declare function xcheck return BOOLEAN is begin return :P1_A = :P1_B or :P1_A is null; return null; end; "
    "begin if xcheck() then :kvel_result := 1; else :kvel_result := 0; end if; end;";

class OracleTest : public ::testing::Test {
protected:
    // Connecting here and then clearing the log keeps environment creation and session setup out
    // of each test's expectations. The stub member was already reset when the fixture was
    // constructed.
    void SetUp() override {
        OracleSettings s = settingsFrom(oracleConfig());
        s.clientLibrary = LUMO_OCI_STUB_LIBRARY;
        driver = makeOracleDriver(s);
        conn = driver->connect();
        stub.clearLog();
    }

    // The connection goes before the driver, and only then must every handle and descriptor be
    // freed. The environment lives as long as the driver: FailingSessionSettingFailsTheConnect
    // still finds it counted while the driver exists.
    void TearDown() override {
        conn.reset();
        driver.reset();
        EXPECT_EQ(stub.liveHandles(), 0) << "OCI handles or descriptors left allocated";
    }

    Stub stub;
    std::unique_ptr<sql::Driver> driver;
    std::unique_ptr<sql::Connection> conn;
};

TEST(OracleClientLibrary, MissingLibraryIsAClearError) {
    // With a real client installed, connect would get past the library load, so this test runs
    // only where dlopen of the default name fails.
    if (void* real = dlopen(kOracleClientLibrary, RTLD_LAZY | RTLD_LOCAL); real != nullptr) {
        dlclose(real);
        GTEST_SKIP() << "an Oracle client is installed on this host";
    }
    // Making the driver loads nothing: only a connection needs the client.
    auto driver = makeOracleDriver(oracleConfig());
    try {
        driver->connect();
        FAIL() << "connected without a client library";
    } catch (const core::Error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("oracle: client library libclntsh.so not found: "));
        EXPECT_THAT(e.what(), HasSubstr("libclntsh.so: cannot open shared object file"));
    }
}

TEST(OracleClientLibrary, LibraryWithoutOciIsRefused) {
    OracleSettings s = settingsFrom(oracleConfig());
    // libm.so.6 loads, but it lacks OCIEnvNlsCreate, the symbol the expected error names.
    s.clientLibrary = "libm.so.6";
    try {
        makeOracleDriver(s)->connect();
        FAIL() << "a library without OCI was accepted";
    } catch (const core::Error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("oracle: client library libm.so.6 lacks OCIEnvNlsCreate"));
    }
}

TEST_F(OracleTest, EverySessionLogsOnAndAppliesTheSessionSettings) {
    // The fixture already created the environment, so this second connect logs no OCIEnvNlsCreate.
    // It attaches, logs on, and runs each session setting with mode 32.
    auto second = driver->connect();
    const auto log = stub.logOf({"OCIEnvNlsCreate", "OCIServerAttach", "OCISessionBegin", "OCIStmtPrepare2",
                                 "OCIStmtExecute"});
    EXPECT_THAT(log, ElementsAre("OCIServerAttach db.example:1521/ORCLPDB1",
                                 "OCISessionBegin user=scott password=tiger credentials=1",
                                 "OCIStmtPrepare2 alter session set NLS_DATE_FORMAT='YYYY-MM-DD'",
                                 "OCIStmtExecute iters=1 mode=32",
                                 "OCIStmtPrepare2 alter session set TIME_ZONE='UTC'",
                                 "OCIStmtExecute iters=1 mode=32"));
    // Dropping the connection ends its session before detaching from the server.
    second.reset();
    EXPECT_THAT(stub.logOf({"OCISessionEnd", "OCIServerDetach"}), ElementsAre("OCISessionEnd", "OCIServerDetach"));
}

TEST(OracleSessions, OneUtf8EnvironmentPerDriver) {
    // This is built before the driver, so its reset runs before any OCI call is logged.
    Stub stub;
    OracleSettings s = settingsFrom(oracleConfig());
    s.clientLibrary = LUMO_OCI_STUB_LIBRARY;
    {
        auto driver = makeOracleDriver(s);
        auto a = driver->connect();
        auto b = driver->connect();
        // Two connects share one environment, which the first connect creates.
        EXPECT_THAT(stub.logOf({"OCIEnvNlsCreate"}), ElementsAre("OCIEnvNlsCreate mode=1 charset=873 ncharset=873"));
    }
    EXPECT_EQ(stub.liveHandles(), 0);
}

TEST_F(OracleTest, FailingSessionSettingFailsTheConnect) {
    // Scripted failures fire once, so only the first alter session fails. The expected text has
    // the code padded to five digits and lacks the trailing newline of the stub's message.
    stub.fail("OCIStmtExecute", 2248, "invalid option for ALTER SESSION");
    try {
        driver->connect();
        FAIL() << "connected";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "ORA-02248: invalid option for ALTER SESSION");
    }
    // Everything of the failed session is released again; the environment stays.
    conn.reset();
    // With the fixture's connection gone, the one live handle left is the driver's environment.
    EXPECT_EQ(stub.liveHandles(), 1);
}

TEST_F(OracleTest, BooleanBlockBindsEachNameOnceAndReadsTheIntegerResult) {
    // The output is scripted under its lower-case name; the stub upper-cases it to match the bind.
    stub.output("kvel_result", "1");
    // P1_A appears twice but is bound once. The empty string for P1_B reaches the stub as NULL, as
    // the logged values show.
    const BindValues args = {{"P1_A", Value("x")}, {"P1_B", Value("")}, {"P1_A", Value("x")}};
    auto out = conn->executeBlock(kBooleanBlock, args, {{"kvel_result", OutParam::Type::Integer, std::nullopt}});
    EXPECT_THAT(out, ElementsAre(::testing::Pair("kvel_result", Value(int64_t{1}))));
    // The stub logs bind values before it writes outputs, so the result reads NULL at execute
    // time. The result binds first, as an 8-byte integer with a length pointer, then each input in
    // order of first appearance.
    EXPECT_THAT(stub.logOf({"OCIBindByName", "OCIStmtExecute", "  "}),
                ElementsAre("OCIBindByName :kvel_result dty=3 size=8 with length", "OCIBindByName :P1_A dty=1 size=1",
                            "OCIBindByName :P1_B dty=1 size=1", "OCIStmtExecute iters=1 mode=32",
                            "  :KVEL_RESULT = NULL", "  :P1_A = 'x'", "  :P1_B = NULL"));

    // Scripted outputs stay until reset, so each pass replaces the one before. "0" reads back as
    // 0, and nullptr reads back as a NULL value.
    for (auto [scripted, expected] : {std::pair<const char*, Value>{"0", Value(int64_t{0})}, {nullptr, Value(nullptr)}}) {
        stub.output("kvel_result", scripted);
        out = conn->executeBlock(kBooleanBlock, args, {{"kvel_result", OutParam::Type::Integer, std::nullopt}});
        EXPECT_EQ(out.at("kvel_result"), expected);
    }
}

TEST_F(OracleTest, TextBlockReturnsUpTo32767Characters) {
    // 32767 characters fill the text buffer exactly and come back whole.
    const std::string longest(32767, 'a');
    const OutParam result{"kvel_result", OutParam::Type::Text, std::nullopt, 32767};
    stub.output("kvel_result", longest.c_str());
    EXPECT_EQ(conn->executeBlock("begin :kvel_result := xstring(); end;", {}, {result}).at("kvel_result"), Value(longest));
    EXPECT_THAT(stub.logOf({"OCIBindByName"}), ElementsAre("OCIBindByName :kvel_result dty=1 size=32767 with length"));

    stub.output("kvel_result", nullptr);
    EXPECT_EQ(conn->executeBlock("begin :kvel_result := xstring(); end;", {}, {result}).at("kvel_result"), Value(nullptr));

    // One character more is cut to 32767 bytes by the stub, which also sets the truncation return
    // code, and executeBlock then throws.
    const std::string tooLong(32768, 'b');
    stub.output("kvel_result", tooLong.c_str());
    EXPECT_THROW(conn->executeBlock("begin :kvel_result := xstring(); end;", {}, {result}), core::Error);
}

TEST_F(OracleTest, ProcessBlockReturnsEveryInOutParameter) {
    // Only P1_X gets a scripted output. P1_Y keeps what it was bound with: an empty string, sent
    // as NULL, so it comes back null.
    stub.output("P1_X", "abc");
    auto out = conn->executeBlock("begin :P1_X := :P1_X || 'c'; :P1_Y := :P1_Y; end;", {},
                                  {{"P1_X", OutParam::Type::Text, "ab"}, {"P1_Y", OutParam::Type::Text, ""}});
    EXPECT_THAT(out, ElementsAre(::testing::Pair("P1_X", Value("abc")), ::testing::Pair("P1_Y", Value(nullptr))));
    EXPECT_THAT(stub.logOf({"  "}), ElementsAre("  :P1_X = 'ab'", "  :P1_Y = NULL"));

    // An in/out text value of 40000 characters makes executeBlock throw core::Error.
    const std::string tooLong(40000, 'z');
    EXPECT_THROW(conn->executeBlock("begin null; end;", {}, {{"P1_X", OutParam::Type::Text, tooLong}}), core::Error);
}

TEST_F(OracleTest, PositionalBindsGoByPosition) {
    // The stub reports this as the statement's row count, and exec returns it.
    stub.rowCount(1);
    // Each occurrence of :P1 takes its own position, so six values fill six positions. Text binds
    // with its byte length, bytes with their length, NULL as one-byte text with a null indicator,
    // and the integer in 8 bytes.
    EXPECT_EQ(conn->exec("insert into kvel_files (id, name, name2, data, note, n) values (:P1, :P1, :P2, :P3, :P4, :P5)",
                         positional({"7", "7", "f.txt", xsql::Bytes{"\x01\x02\x03"}, nullptr, int64_t{42}})),
              1);
    EXPECT_THAT(stub.logOf({"OCIBindByPos", "OCIStmtExecute", "  "}),
                ElementsAre("OCIBindByPos 1 dty=1 size=1", "OCIBindByPos 2 dty=1 size=1", "OCIBindByPos 3 dty=1 size=5",
                            "OCIBindByPos 4 dty=24 size=3", "OCIBindByPos 5 dty=1 size=1", "OCIBindByPos 6 dty=3 size=8",
                            "OCIStmtExecute iters=1 mode=32", "  #1 = '7'", "  #2 = '7'", "  #3 = 'f.txt'",
                            "  #4 = bytes[3]", "  #5 = NULL", "  #6 = 42"));
}

// Scripts ten columns and one row, each cell as text the stub converts for the type the driver
// defines. NUMBER, BLOB and RAW cells are in hex, the DATE is date and time, the timestamp has
// nine fraction digits and an offset, and the last cell is NULL.
void scriptTypedColumns(const Stub& stub, const std::string& clob) {
    using namespace oci;
    stub.column("ID", SQLT_NUM, 22, 10, 0, false);
    // Precision 0 with scale -127 is described below with neither precision nor scale.
    stub.column("AMOUNT", SQLT_NUM, 22, 0, -127);
    stub.column("NAME", SQLT_CHR, 20);
    stub.column("BORN", SQLT_DAT, 7);
    stub.column("AT", SQLT_TIMESTAMP_TZ, 13, 0, 9);
    stub.column("RATE", SQLT_IBDOUBLE, 8);
    stub.column("NOTES", SQLT_CLOB, 4000);
    stub.column("DATA", SQLT_BLOB, 4000);
    stub.column("TAG", SQLT_BIN, 4);
    stub.column("NOTHING", SQLT_CHR, 10, 0, 0, true, SQLCS_NCHAR);
    stub.row({"c20218", "3d59433366", "žluť", "2024-02-29 13:45:07", "2024-03-01 10:00:00.123456789 +02:00", "2.5",
              clob.c_str(), "00ff10", "0a0b", nullptr});
}

TEST_F(OracleTest, QueryReadsTypedColumns) {
    std::string clob;
    for (int i = 0; i < 900; ++i) clob += "ž✓";  // 4500 bytes: several LOB pieces
    scriptTypedColumns(stub, clob);

    // A select must execute with zero iterations, or the stub answers with an error; the rows then
    // come from OCIStmtFetch2.
    auto rows = conn->query("select * from t where id = :ID", {{"ID", Value("123")}});
    EXPECT_THAT(rows->columns(),
                ElementsAre("ID", "AMOUNT", "NAME", "BORN", "AT", "RATE", "NOTES", "DATA", "TAG", "NOTHING"));
    ASSERT_TRUE(rows->next());
    // The offset +02:00 appears here as 7200 seconds, and the fraction as 123456789.
    const std::vector<Value> expected = {
        xsql::Decimal{"123"},
        xsql::Decimal{"-1234.5"},
        "žluť",
        xsql::Timestamp::fromLocal(2024y / February / 29, 13h + 45min + 7s),
        xsql::Timestamp::fromLocal(2024y / March / 1, 10h, 123456789, 7200),
        2.5,
        clob,
        xsql::Bytes{std::string("\x00\xff\x10", 3)},
        xsql::Bytes{"\x0a\x0b"},
        nullptr,
    };
    EXPECT_EQ(rows->values(), expected);
    EXPECT_FALSE(rows->next());
    rows->close();
    EXPECT_THAT(stub.logOf({"OCIStmtExecute"}), ElementsAre("OCIStmtExecute iters=0 mode=32"));
    // The stub logs OCILobRead2 only for a first piece, so two or more entries mean the CLOB and
    // the BLOB were each read. The 4500-byte CLOB needs five pieces of at most 1000 bytes.
    EXPECT_GE(stub.logOf({"OCILobRead2"}).size(), 2u);
}

TEST_F(OracleTest, DescribeReadsColumnMetadataWithoutFetching) {
    scriptTypedColumns(stub, "x");
    // Describing executes once with mode 16 and never fetches, as the last check confirms.
    const auto cols = conn->describe("select * from (select * from t) src where 1=0", {});
    // RAW and the character types report a length. The NUMBER with precision 10 reports precision
    // and scale. The NCHAR charset form turns the CHR column into NVARCHAR2.
    const std::vector<ColumnDescription> expected = {
        {"ID", "NUMBER", std::nullopt, 10, 0, false},
        {"AMOUNT", "NUMBER", std::nullopt, std::nullopt, std::nullopt, true},
        {"NAME", "VARCHAR2", 20, std::nullopt, std::nullopt, true},
        {"BORN", "DATE", std::nullopt, std::nullopt, std::nullopt, true},
        {"AT", "TIMESTAMP WITH TIME ZONE", std::nullopt, std::nullopt, std::nullopt, true},
        {"RATE", "BINARY_DOUBLE", std::nullopt, std::nullopt, std::nullopt, true},
        {"NOTES", "CLOB", std::nullopt, std::nullopt, std::nullopt, true},
        {"DATA", "BLOB", std::nullopt, std::nullopt, std::nullopt, true},
        {"TAG", "RAW", 4, std::nullopt, std::nullopt, true},
        {"NOTHING", "NVARCHAR2", 10, std::nullopt, std::nullopt, true},
    };
    EXPECT_EQ(cols, expected);
    EXPECT_THAT(stub.logOf({"OCIStmtExecute", "OCIStmtFetch2"}), ElementsAre("OCIStmtExecute iters=0 mode=16"));
}

TEST_F(OracleTest, TransactionsStopCommittingOnSuccess) {
    // Inside begin, statements run with mode 0 and need an explicit OCITransCommit. After the
    // commit, exec goes back to mode 32. A commit with no open transaction throws.
    conn->begin();
    conn->exec("update t set a = 1", {});
    conn->commit();
    conn->exec("update t set a = 2", {});
    conn->begin();
    conn->exec("update t set a = 3", {});
    conn->rollback();
    EXPECT_THAT(stub.logOf({"OCIStmtExecute", "OCITrans"}),
                ElementsAre("OCIStmtExecute iters=1 mode=0", "OCITransCommit", "OCIStmtExecute iters=1 mode=32",
                            "OCIStmtExecute iters=1 mode=0", "OCITransRollback"));
    EXPECT_THROW(conn->commit(), core::Error);
}

TEST_F(OracleTest, EveryCallHasTheStatementTimeLimitAndAPingItsOwn) {
    // The 300-second limit is set on the service context in milliseconds. Ping sets its own 5000
    // around OCIPing and then puts the session's limit back.
    Config c = oracleConfig();
    c.statementTimeout = seconds(300);
    OracleSettings s = settingsFrom(c);
    s.clientLibrary = LUMO_OCI_STUB_LIBRARY;
    auto limitedDriver = makeOracleDriver(s);
    auto limited = limitedDriver->connect();
    EXPECT_TRUE(limited->ping(seconds(5)));
    EXPECT_THAT(stub.logOf({"call timeout", "OCIPing"}),
                ElementsAre("call timeout 300000", "call timeout 5000", "OCIPing", "call timeout 300000"));
}

TEST_F(OracleTest, ServerErrorsAndLostSessions) {
    // An ordinary server error leaves the session usable. The ping afterwards restores a limit of
    // 0, because this connection has none.
    stub.fail("OCIStmtExecute", 942, "table or view does not exist");
    try {
        conn->exec("delete from missing", {});
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "ORA-00942: table or view does not exist");
    }
    EXPECT_FALSE(conn->broken());
    EXPECT_TRUE(conn->ping(seconds(5)));
    EXPECT_THAT(stub.logOf({"call timeout", "OCIPing"}), ElementsAre("call timeout 5000", "OCIPing", "call timeout 0"));

    // This error counts as a lost session: the connection is marked broken, and its ping then
    // returns false without calling OCIPing.
    stub.fail("OCIStmtExecute", 3113, "end-of-file on communication channel");
    EXPECT_THROW(conn->exec("delete from t", {}), core::Error);
    EXPECT_TRUE(conn->broken());
    stub.clearLog();
    EXPECT_FALSE(conn->ping(seconds(5)));
    EXPECT_THAT(stub.logOf({"OCIPing"}), ::testing::IsEmpty());
}

TEST_F(OracleTest, FailingPingMarksTheSessionBroken) {
    // A ping that fails also marks the connection broken.
    stub.fail("OCIPing", 3135, "connection lost contact");
    EXPECT_FALSE(conn->ping(seconds(1)));
    EXPECT_TRUE(conn->broken());
}

}  // namespace
}  // namespace lumo::init::db::oracle
