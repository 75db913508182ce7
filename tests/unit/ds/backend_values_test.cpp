// Pure pieces of the backends: PostgreSQL value texts and type modifiers, the text
// array form of the repository, and the MySQL client settings.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "init/db/mysql/driver.hpp"
#include "init/db/pgds/types.hpp"
#include "init/db/pgds/values.hpp"
#include "init/ds/text_array.hpp"
#include "utils/to_string.hpp"
#include "utils/time_format.hpp"

namespace lumo {
namespace {

namespace pgds = init::db::pgds;

// parseIsoTimestamp reads a date, an optional time with a fraction, and a zone offset given in
// hours, minutes or seconds. The offset is kept on the value rather than folded away.
TEST(PgValues, TimestampsKeepTheirZone) {
    using std::chrono::year;
    struct Case {
        std::string text;
        std::optional<xsql::Timestamp> expected;  // nullopt: not read as a timestamp
    };
    // Builds the expected value from a local date, seconds after midnight, nanoseconds and a UTC
    // offset in seconds.
    auto at = [](std::chrono::year_month_day d, int64_t secondOfDay, uint32_t nanos, int32_t offset) {
        return xsql::Timestamp::fromLocal(d, std::chrono::seconds(secondOfDay), nanos, offset);
    };
    // Worked values: 10:30 is 37800 s and .25 is 250000000 ns. -05:30 is -19800 s, and +02:30:17
    // is 9017 s. 0044 BC becomes year -43 because there is no year zero. infinity, a 30th of
    // February, a dotted date and a time without seconds yield nullopt.
    const std::vector<Case> cases = {
        {"2024-03-07", at(year(2024) / 3 / 7, 0, 0, 0)},
        {"2024-03-07 10:30:00", at(year(2024) / 3 / 7, 37800, 0, 0)},
        {"2024-03-07 10:30:00.25+03", at(year(2024) / 3 / 7, 37800, 250000000, 3 * 3600)},
        {"2024-03-07 23:59:59.123456-05:30", at(year(2024) / 3 / 7, 86399, 123456000, -(5 * 3600 + 1800))},
        {"1900-01-01 00:00:00+02:30:17", at(year(1900) / 1 / 1, 0, 0, 2 * 3600 + 30 * 60 + 17)},
        {"12345-01-01", at(year(12345) / 1 / 1, 0, 0, 0)},
        {"0044-03-15 BC", at(year(-43) / 3 / 15, 0, 0, 0)},
        {"infinity", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"07.03.2024", std::nullopt},
        {"2024-03-07 10:30", std::nullopt},
    };
    // A text that is not a timestamp gives nullopt instead of throwing.
    for (const auto& c : cases) EXPECT_EQ(pgds::parseIsoTimestamp(c.text), c.expected) << c.text;
}

// valueFromText picks the value kind from the type oid, and oids it does not know fall back to
// text. ToString prints floats with two decimals and dates as dd.mm.yyyy. The int8 case is 2^53+1,
// which a double cannot hold exactly, so it must stay int64. A timestamp "infinity" becomes text,
// while a float NaN stays float64.
TEST(PgValues, ColumnsBecomeTheValueKindOfTheirType) {
    using namespace pgds::oid;
    struct Case {
        unsigned oid;
        std::string text;
        xsql::ValueKind kind;
        std::string shown;  // ToString of the value
    };
    const std::vector<Case> cases = {
        {kBool, "t", xsql::ValueKind::boolean, "true"},
        {kInt4, "-5", xsql::ValueKind::int64, "-5"},
        {kInt8, "9007199254740993", xsql::ValueKind::int64, "9007199254740993"},
        {kFloat8, "2.5", xsql::ValueKind::float64, "2.50"},
        {kFloat4, "0.1", xsql::ValueKind::float32, "0.10"},
        {kNumeric, "12345678901234567890.123", xsql::ValueKind::decimal, "12345678901234567890.123"},
        {kDate, "2024-03-07", xsql::ValueKind::timestamp, "07.03.2024"},
        {kTimestamptz, "2024-03-07 23:30:00+03", xsql::ValueKind::timestamp, "07.03.2024"},
        {kUuid, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", xsql::ValueKind::uuid, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        {kBytea, "\\x6869", xsql::ValueKind::bytes, "hi"},
        {kJsonb, "{\"a\": 1}", xsql::ValueKind::json, "{\"a\": 1}"},
        {kInterval, "1 day 02:00:00", xsql::ValueKind::interval, "1 day 02:00:00"},
        {1009, "{a,\"b c\"}", xsql::ValueKind::array, "{a,\"b c\"}"},
        {kFloat8, "NaN", xsql::ValueKind::float64, "NaN"},
        {kTimestamp, "infinity", xsql::ValueKind::text, "infinity"},
        {869, "10.0.0.1/32", xsql::ValueKind::text, "10.0.0.1/32"},  // inet: its text
        {99999, "happy", xsql::ValueKind::text, "happy"},            // an enum
    };
    // Each case checks both the kind and the shown text, and names the oid and input on failure.
    for (const auto& c : cases) {
        auto v = pgds::valueFromText(c.oid, c.text);
        EXPECT_EQ(v.kind(), c.kind) << c.oid << " " << c.text;
        EXPECT_EQ(utils::ToString(v), c.shown) << c.oid << " " << c.text;
    }
}

// paramText turns a value into the text sent to the server. A null value gives nullopt, which is
// distinct from the empty text. Bytes use the "\x" hex form, and timestamps are written in ISO
// form with their offset.
TEST(PgValues, ParametersAreSentAsText) {
    // 10:00 local at +03:00 is written back with the same +03:00 offset.
    auto ts = xsql::Timestamp::fromLocal(std::chrono::year(2024) / 3 / 7, std::chrono::hours(10), 0, 3 * 3600);
    const std::vector<std::pair<xsql::Value, std::optional<std::string>>> cases = {
        {xsql::Value(), std::nullopt},
        {xsql::Value(""), ""},
        {xsql::Value(int64_t{-3}), "-3"},
        {xsql::Value(true), "true"},
        {xsql::Value(0.1), "0.1"},
        {xsql::Value(xsql::Bytes{"\x01\xff"}), "\\x01ff"},
        {xsql::Value(ts), "2024-03-07T10:00:00+03:00"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(pgds::paramText(v), text) << utils::ToString(v);
    // A kind with no text form throws rather than sending something unreadable.
    EXPECT_THROW(pgds::paramText(xsql::Value(xsql::Unsupported{"POINT"})), core::Error);
}

// builtinTypeName gives upper-case names, with array types prefixed by '_'. An unknown oid gives
// the empty text.
TEST(PgTypes, NamesAndSizesFromTypeModifiers) {
    EXPECT_EQ(pgds::builtinTypeName(pgds::oid::kTimestamptz), "TIMESTAMPTZ");
    EXPECT_EQ(pgds::builtinTypeName(1009), "_TEXT");
    EXPECT_EQ(pgds::builtinTypeName(99999), "");

    // A varchar type modifier is the length plus 4, so 24 means 20 characters, and -1 means no
    // length.
    auto varchar = pgds::typeSize(pgds::oid::kVarchar, 20 + 4);
    EXPECT_EQ(varchar.length, 20);
    EXPECT_FALSE(varchar.precision.has_value());
    EXPECT_FALSE(pgds::typeSize(pgds::oid::kVarchar, -1).length.has_value());

    // A numeric modifier is ((precision << 16) | scale) + 4. Here that is 655360 | 2 = 655362,
    // then 655366. The scale sits in the low 11 bits and is sign-extended, so -2 & 0x7ff = 2046
    // reads back as -2.
    auto numeric = pgds::typeSize(pgds::oid::kNumeric, ((10 << 16) | 2) + 4);
    EXPECT_EQ(numeric.precision, 10);
    EXPECT_EQ(numeric.scale, 2);
    auto negative = pgds::typeSize(pgds::oid::kNumeric, ((3 << 16) | (-2 & 0x7ff)) + 4);
    EXPECT_EQ(negative.scale, -2);
    // An unconstrained numeric reports precision and scale as 0. A non-numeric type reports no
    // precision at all.
    auto unconstrained = pgds::typeSize(pgds::oid::kNumeric, -1);
    EXPECT_EQ(unconstrained.precision, 0);
    EXPECT_EQ(unconstrained.scale, 0);
    EXPECT_FALSE(pgds::typeSize(pgds::oid::kInt4, -1).precision.has_value());
}

// parseTextArray requires the braces and reads quoted elements with backslash escapes. An unquoted
// NULL becomes the empty text.
TEST(TextArray, ReadsTheServersArrayText) {
    using V = std::vector<std::string>;
    EXPECT_EQ(init::ds::parseTextArray("{}"), V{});
    EXPECT_EQ(init::ds::parseTextArray("{P1_A,P1_B}"), (V{"P1_A", "P1_B"}));
    EXPECT_EQ(init::ds::parseTextArray(R"({"a b","q\"x","back\\slash",NULL,""})"),
              (V{"a b", "q\"x", "back\\slash", "", ""}));
    // These are refused: the empty text, a missing brace, an unclosed quote, and a quote inside an
    // unquoted element.
    for (const char* bad : {"", "P1_A", "{\"open}", "{a\"b\"}"}) {
        EXPECT_THROW(init::ds::parseTextArray(bad), core::Error) << bad;
    }
}

// clientSettings splits the address into host and port and takes the first charset of the comma
// list. Durations use unit suffixes, so "1m" becomes 60 s. Server variables go to sessionVariables
// unchanged.
TEST(MysqlSettings, ClientOptionsAndSessionVariables) {
    init::db::MysqlConfig m;
    m.user = "app";
    m.address = "db.local:3307";
    m.database = "appdb";
    m.params = {{"charset", "utf8mb4,utf8"},
                {"timeout", "5s"},
                {"readTimeout", "1m"},
                {"sql_mode", "'ANSI_QUOTES'"},
                {"time_zone", "'+03:00'"}};
    auto s = init::db::mysql::clientSettings(m);
    EXPECT_EQ(s.host, "db.local");
    EXPECT_EQ(s.port, 3307u);
    EXPECT_EQ(s.charset, "utf8mb4");
    EXPECT_EQ(s.connectTimeout, std::chrono::seconds(5));
    EXPECT_EQ(s.readTimeout, std::chrono::seconds(60));
    EXPECT_EQ(s.sessionVariables,
              (std::map<std::string, std::string>{{"sql_mode", "'ANSI_QUOTES'"}, {"time_zone", "'+03:00'"}}));

    // An address without a port gives port 0. Brackets around an IPv6 host are removed. A
    // non-numeric port or an unreadable duration throws.
    m.address = "db.local";
    EXPECT_EQ(init::db::mysql::clientSettings(m).port, 0u);
    m.address = "[::1]:3306";
    EXPECT_EQ(init::db::mysql::clientSettings(m).host, "::1");
    m.address = "db:x";
    EXPECT_THROW(init::db::mysql::clientSettings(m), core::Error);
    m.address = "db";
    m.params = {{"timeout", "soon"}};
    EXPECT_THROW(init::db::mysql::clientSettings(m), core::Error);
}

// Client settings reach the client, server variables become SET, and nothing else is
// taken: an option that can be neither stops the data source with its name.
TEST(MysqlSettings, EveryConnectionOptionIsUsedOrRefused) {
    using Tls = init::db::mysql::ClientSettings::Tls;
    // Each option maps to a typed client setting. connectionAttributes is split into name:value
    // pairs in order. loc=UTC and allowNativePasswords=false are accepted, and lower-case server
    // variables become SET values.
    init::db::MysqlConfig m;
    m.address = "db";
    m.params = {{"tls", "skip-verify"},
                {"maxAllowedPacket", "4194304"},
                {"allowCleartextPasswords", "true"},
                {"collation", "utf8mb4_bin"},
                {"clientFoundRows", "1"},
                {"connectionAttributes", "team:crm,stage:test"},
                {"loc", "UTC"},
                {"allowNativePasswords", "false"},
                {"time_zone", "+03:00"},
                {"wait_timeout", "600"}};
    auto s = init::db::mysql::clientSettings(m);
    EXPECT_EQ(s.tls, Tls::SkipVerify);
    EXPECT_EQ(s.maxAllowedPacket, 4194304u);
    EXPECT_TRUE(s.allowCleartextPasswords);
    EXPECT_EQ(s.collation, "utf8mb4_bin");
    EXPECT_TRUE(s.clientFoundRows);
    EXPECT_EQ(s.connectionAttributes,
              (std::vector<std::pair<std::string, std::string>>{{"team", "crm"}, {"stage", "test"}}));
    EXPECT_EQ(s.sessionVariables,
              (std::map<std::string, std::string>{{"time_zone", "+03:00"}, {"wait_timeout", "600"}}));

    // Key matching is case-sensitive, so Time_Zone is refused while time_zone is taken. Value
    // errors quote the key and value.
    struct Refused {
        const char* key;
        const char* value;
        const char* message;
    } refused[] = {
        {"interpolateParams", "true", "connection option interpolateParams is neither a client setting nor a server variable"},
        {"Time_Zone", "UTC", "connection option Time_Zone is neither a client setting nor a server variable"},
        {"tls", "custom", "connection option tls=custom: expected true, false, skip-verify or preferred"},
        {"maxAllowedPacket", "4M", "connection option maxAllowedPacket=4M: expected a number of bytes"},
        {"collation", "utf8mb4_bin; drop", "connection option collation=utf8mb4_bin; drop: not a collation name"},
        {"loc", "Europe/Prague", "connection option loc=Europe/Prague: only UTC is supported; set the session's time_zone instead"},
        {"allowNativePasswords", "true", "connection option allowNativePasswords=true: not supported by this server"},
        {"connectionAttributes", "team", "connection option connectionAttributes=team: expected name:value pairs"},
    };
    // params is replaced on every round, so each refusal comes from its one option alone.
    for (const auto& r : refused) {
        m.params = {{r.key, r.value}};
        try {
            init::db::mysql::clientSettings(m);
            ADD_FAILURE() << r.key << " accepted";
        } catch (const core::Error& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
}

// setStatement writes numbers as they are, and bare words upper-cased, as with on to ON. A value
// that is already one well-formed single-quoted literal is kept. Anything else is quoted with
// quotes and backslashes doubled. For example, x', wait_timeout=1 -- stays inside one literal, so
// no second assignment or comment can start.
TEST(MysqlSettings, ServerVariableValuesCannotChangeTheStatement) {
    struct Case {
        const char* value;
        const char* written;
    } cases[] = {
        {"600", "600"},
        {"-1.5", "-1.5"},
        {"on", "ON"},
        {"DEFAULT", "DEFAULT"},
        {"'ANSI_QUOTES'", "'ANSI_QUOTES'"},
        {"'it''s'", "'it''s'"},
        {"+03:00", "'+03:00'"},
        {"TRADITIONAL,ANSI", "'TRADITIONAL,ANSI'"},
        {"x', wait_timeout=1 -- ", "'x'', wait_timeout=1 -- '"},
        {"'a', b='c'", "'''a'', b=''c'''"},
        {"a\\'", "'a\\\\'''"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(init::db::mysql::setStatement({{"v", c.value}}), std::string("SET v=") + c.written) << c.value;
    }
    // Assignments are joined with ", ". An empty map gives no statement, and a name that is not an
    // identifier throws.
    EXPECT_EQ(init::db::mysql::setStatement({{"a", "1"}, {"b", "x"}}), "SET a=1, b='x'");
    EXPECT_EQ(init::db::mysql::setStatement({}), "");
    EXPECT_THROW(init::db::mysql::setStatement({{"a=1, b", "2"}}), core::Error);
}

}  // namespace
}  // namespace lumo
