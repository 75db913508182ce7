// jp: evaluates a JMESPath expression against a JSON document read from stdin and
// prints the result as compact JSON (object members sorted by name).
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jmespath/document.hpp"
#include "jmespath/format.hpp"
#include "jmespath/jmespath.hpp"

namespace {

// These match the usage text: 1 when the expression fails, 2 for bad usage or input that is not
// JSON.
constexpr int kExpressionFailed = 1;
constexpr int kBadInput = 2;

constexpr std::string_view kUsage =
    "usage: jp EXPRESSION < document.json\n"
    "\n"
    "Evaluates the JMESPath EXPRESSION against the JSON document on standard input and\n"
    "prints the result as compact JSON on standard output.\n"
    "\n"
    "Exit status:\n"
    "  0  the result was printed\n"
    "  1  the expression failed; standard error starts with the error kind:\n"
    "     syntax, invalid-arity, invalid-type, invalid-value or unknown-function\n"
    "  2  bad usage, or standard input is not a JSON document\n";

// Reads the stream to end of file byte for byte, because istreambuf_iterator skips no whitespace.
std::string readAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    namespace jp = lumo::jmespath;
    // Exactly one argument is required; anything else prints usage to standard error and returns
    // the bad-input status.
    if (argc != 2) {
        std::cerr << kUsage;
        return kBadInput;
    }
    std::string_view argument = argv[1];
    if (argument == "-h" || argument == "--help") {
        std::cout << kUsage;
        return 0;
    }
    try {
        // Compiling first means a bad expression is reported before standard input is read.
        jp::Expression expression = jp::compile(argument);
        jp::Json document = jp::parseDocument(readAll(std::cin));
        std::cout << jp::toCompactJson(jp::evaluate(expression, document)) << '\n';
        return 0;
    } catch (const jp::Error& e) {
        // Starts the line with the error kind name, the first word the usage text promises on
        // standard error.
        std::cerr << jp::kindName(e.kind()) << ": " << e.detail() << '\n';
        return kExpressionFailed;
    } catch (const jp::InvalidDocumentError& e) {
        // A document that fails to parse gets the tool-name prefix instead and the bad-input
        // status.
        std::cerr << "jp: " << e.what() << '\n';
        return kBadInput;
    }
}
