#pragma once
// Steps the dialect executors share.

#include <string>
#include <string_view>
#include <vector>

#include "init/ds/executor.hpp"
#include "init/ds/tx.hpp"
#include "utils/text_map.hpp"
#include "xsql/value/bind_value.hpp"
#include "xsql/value/rows.hpp"

namespace lumo::init::ds {

// A column value read as a boolean: a boolean, the numbers 1 and 0, or a text such as
// "true", "f", "1". Anything else, null included, is an error naming the column.
bool scanBool(const xsql::Value& v, std::string_view column);

// Runs `sql` and reads one row of one boolean column; no row is an error.
bool queryBool(Tx& tx, const std::string& sql, const xsql::BindValues& args);

// With `Named`, rewrites the code's :NAME references into the dialect's positional
// placeholders and makes `Input` the names bound, one per placeholder.
void rewriteNamed(ExecOptions& opt, std::string_view dialect);

// The named values of `names`: the session value's text, and for a missing or empty
// one null (`emptyAsNull`) or the empty text.
xsql::BindValues namedValues(const std::vector<std::string>& names, const utils::TextMap& values, bool emptyAsNull);

// Maps a process's result onto its output names: column i of every row becomes output
// i as text, so the last row wins. No output names: nothing is read. Fewer columns than
// names: "Query returned <columns> arguments, while expecting <names>". Closes `rows`.
utils::TextMap readOutputs(xsql::Rows& rows, const std::vector<std::string>& output);

// The process path of every dialect but Oracle: prepares the code for `dialect` (the
// bound names become `Input`), runs it and reads the outputs.
utils::TextMap runProcess(Tx& tx, ExecOptions& opt, std::string_view dialect, const utils::TextMap& values);

}  // namespace lumo::init::ds
