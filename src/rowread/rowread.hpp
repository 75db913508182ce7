#pragma once
// Typed reads of repository result columns (libpq text form), shared by the page
// components that read their definitions row by row: nullable numbers, booleans, text
// arrays, and the five condition columns every conditional component carries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "condition/condition.hpp"
#include "init/db/pg/connection.hpp"

namespace lumo::rowread {

using init::db::pg::Result;

std::optional<std::string> text(const Result& r, int row, int col);
// NULL reads as the empty text.
std::string textOrEmpty(const Result& r, int row, int col);
// Throws core::Error naming the column when the text is not an integer.
std::optional<int64_t> int64(const Result& r, int row, int col);
std::optional<int32_t> int32(const Result& r, int row, int col);
std::optional<bool> boolean(const Result& r, int row, int col);
// A text array; NULL reads as no elements.
std::vector<std::string> textArray(const Result& r, int row, int col);
// True when the column is of PostgreSQL's boolean type.
bool isBooleanColumn(const Result& r, int col);

// The condition whose five columns start at `first` (type, first, first input,
// second, second input), with the component's named-binds switch.
condition::Condition conditionAt(const Result& r, int row, int first, std::optional<bool> namedBinds);

// A text array parameter for a repository statement: {"a","b"}.
std::string arrayParam(const std::vector<std::string>& items);

}  // namespace lumo::rowread
