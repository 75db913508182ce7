/*
 * Oracle executor. Each run first parses the code for its :NAME bind variables and makes them
 * Input. It then runs an anonymous PL/SQL block through the transaction's ExecuteBlock. Booleans
 * and texts wrap the code as the body of a local function and read its value back through the
 * kvel_result out parameter. Processes wrap the code in begin … end and pass every variable in and
 * out as text.
 */
#include "core/error.hpp"
#include "init/ds/executor_support.hpp"
#include "init/ds/executors.hpp"
#include "utils/to_string.hpp"
#include "xsql/value/dialect.hpp"
#include "xsql/query/sql_lexer.hpp"

namespace lumo::init::ds {

namespace {

// The code becomes the body of a local function, so it must itself return; a body
// that falls through returns null, which reads as false (or as the empty text).
constexpr std::string_view kBoolBlockHead =
    "declare  \n\t\tl_res BOOLEAN; \n\t\tfunction xcheck return BOOLEAN \n\t\t\tis \n\t\tbegin \n\t\t\t";
// The function's result is turned into 1 or 0 for the integer out parameter; a null result takes
// the else branch and gives 0.
constexpr std::string_view kBoolBlockTail =
    " \n\t\t\treturn null; \n\t\tend;  \n\t begin \n\t \tl_res := xcheck(); \n\t\tif l_res then\n\t\t  "
    ":kvel_result := 1;\n\t\telse\n\t\t  :kvel_result := 0;\n\t\tend if;\t\t\n\tend;";
constexpr std::string_view kStringBlockHead =
    "declare  \t\t\n\t\tfunction xstring return VARCHAR2\n\t\t\tis \n\t\tbegin \n\t\t\t";
constexpr std::string_view kStringBlockTail =
    " \n\t\t\treturn null; \n\t\tend;  \n\t begin \t \t\t\t\n\t\t:kvel_result := xstring();\t\n\tend;";

// The bind name both tails write (:kvel_result) and the out parameter share.
constexpr const char* kResult = "kvel_result";
// The longest VARCHAR2 a PL/SQL variable holds.
constexpr size_t kMaxText = 32767;

// Reserving the summed size makes the joined block a single allocation.
std::string wrap(std::string_view head, const std::string& code, std::string_view tail) {
    std::string out;
    out.reserve(head.size() + code.size() + tail.size());
    out.append(head).append(code).append(tail);
    return out;
}

// A result the driver did not return reads as null, which never equals "1" in ExecuteBool.
const xsql::Value& resultOf(const std::map<std::string, xsql::Value>& outs) {
    static const xsql::Value kNull;
    auto found = outs.find(kResult);
    return found == outs.end() ? kNull : found->second;
}

}  // namespace

void oraExecutor::takeInputFrom(const std::string& code) {
    auto lexer = xsql::query::NewParser(code, xsql::Dialect(xsql::kOracle));
    lexer.Parse();
    opt_.Input = lexer.GetArgs();
}

bool oraExecutor::ExecuteBool(const utils::TextMap& values) {
    // Input is taken from the code before wrapping, so the wrapper's :kvel_result is not bound as
    // an input; Named plays no part.
    takeInputFrom(opt_.Code);
    db::sql::OutParam result{kResult, db::sql::OutParam::Type::Integer, std::nullopt};
    auto outs = tx_.ExecuteBlock(wrap(kBoolBlockHead, opt_.Code, kBoolBlockTail), namedValues(opt_.Input, values, false),
                                 {result});
    // Only the text "1" is true; 0 or a missing result is false.
    return utils::ToString(resultOf(outs)) == "1";
}

std::string oraExecutor::ExecuteString(const utils::TextMap& values) {
    takeInputFrom(opt_.Code);
    // The text out parameter is sized to kMaxText so any VARCHAR2 the function returns fits.
    db::sql::OutParam result{kResult, db::sql::OutParam::Type::Text, std::nullopt, kMaxText};
    auto outs = tx_.ExecuteBlock(wrap(kStringBlockHead, opt_.Code, kStringBlockTail),
                                 namedValues(opt_.Input, values, false), {result});
    return utils::ToString(resultOf(outs));
}

// Every bind variable of the block is passed in and read back, changed or not;
// `Output` and `Named` play no part.
utils::TextMap oraExecutor::ExecuteProcess(const utils::TextMap& values) {
    const std::string block = "begin " + opt_.Code + " end;";
    // Parsed after wrapping; the added begin and end carry no bind variables, so Input is exactly
    // the code's variables.
    takeInputFrom(block);
    std::vector<db::sql::OutParam> params;
    params.reserve(opt_.Input.size());
    for (const auto& name : opt_.Input) {
        auto found = values.find(name);
        // A missing session value is passed as the empty text, not as null.
        std::string input = found == values.end() ? std::string() : found->second;
        params.push_back({name, db::sql::OutParam::Type::Text, std::move(input), kMaxText});
    }
    // There are no plain binds; every variable goes through `params` as an in-out text.
    auto outs = tx_.ExecuteBlock(block, {}, params);
    utils::TextMap result;
    for (const auto& name : opt_.Input) {
        auto found = outs.find(name);
        // A variable the driver did not return maps to the empty text, so every Input name appears
        // in the result.
        result.insert_or_assign(name, found == outs.end() ? std::string() : utils::ToString(found->second));
    }
    return result;
}

}  // namespace lumo::init::ds
