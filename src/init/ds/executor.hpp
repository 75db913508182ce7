#pragma once
// Running a developer's piece of code on a data source: a boolean test, a function
// body returning a text, or a process block that reads and writes session values.
// One executor per dialect, chosen by the transaction's dialect (`GetExecutor`).
//
// An executor is made for one run on one request task and may rewrite its own options
// while running: named bind variables are turned into the dialect's placeholders and
// `Input` becomes the names actually bound, in binding order (`GetInput`).

#include <memory>
#include <string>
#include <vector>

#include "utils/text_map.hpp"

namespace lumo::init::ds {

class Tx;

struct ExecOptions {
    // The kind of code as its caller declares it (a process's source type). Only SQL
    // Server looks at it: "TSQL_PROC" names a stored procedure to call.
    std::string Type{};
    std::string Code{};
    std::vector<std::string> Input{};   // session values to bind
    std::vector<std::string> Output{};  // names for the result columns
    bool Named = false;               // the code uses :NAME bind variables
};

class ProcessExecutor {
public:
    virtual ~ProcessExecutor() = default;

    // True when the code yields true. No row, or a null result, is an error.
    virtual bool ExecuteBool(const utils::TextMap& values) = 0;
    // Output name → value as text. The last row wins; no row gives an empty table.
    virtual utils::TextMap ExecuteProcess(const utils::TextMap& values) = 0;
    // The text a function body returns (Oracle only).
    virtual std::string ExecuteString(const utils::TextMap& values) = 0;
    // The input names as they stand after the last run.
    virtual std::vector<std::string> GetInput() const = 0;
};

// The executor of the transaction's dialect for one run of `options`.
std::unique_ptr<ProcessExecutor> GetExecutor(Tx& tx, ExecOptions options);

}  // namespace lumo::init::ds
