#pragma once
// Column placeholders "#COLUMN#" in a region's templates, filled from one data row.
//
// Every region that draws rows (grid, kanban board, report, table, calendar) and the
// validations use this one rule; they differ only in the placeholder pattern and in
// how a row answers for a column name (`RowColumns`).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subs/mode.hpp"
#include "utils/text_map.hpp"
#include "xsql/value/value.hpp"

namespace re2 {
class RE2;
}

namespace lumo::subs {

struct Placeholder {
    size_t begin;  // byte offsets of the whole placeholder, end exclusive
    size_t end;
    std::string_view column;
};

class PlaceholderPattern {
public:
    // `regex` matches a whole placeholder; the column name is the match without its
    // first and last character.
    explicit PlaceholderPattern(const std::string& regex);
    ~PlaceholderPattern();
    PlaceholderPattern(const PlaceholderPattern&) = delete;
    PlaceholderPattern& operator=(const PlaceholderPattern&) = delete;

    // Non-overlapping placeholders, left to right.
    std::vector<Placeholder> find(std::string_view text) const;

private:
    std::unique_ptr<re2::RE2> re_;
};

// "#" + 1 to 50 of A-Z a-z _ - 0-9 $ + "#": grid, report, table, calendar, validations.
const PlaceholderPattern& columnPlaceholders();
// The same without '$': the kanban board.
const PlaceholderPattern& kanbanPlaceholders();

// A data row as placeholders see it: the text of the named column (names compare
// exactly, letter case included), or nothing when the row has no such column, in
// which case the placeholder stays as written.
using RowColumns = std::function<std::optional<std::string>(std::string_view column)>;

// Columns of a query result, values by position, each written by utils::ToString;
// the first column of a name wins. The result refers to `names` and `row`.
RowColumns columnsByPosition(const std::vector<std::string>& names, const std::vector<xsql::Value>& row);
// A table of values by name (validations). The result refers to `values`.
RowColumns columnsByName(const utils::TextMap& values);

// Fills the placeholders of a template with the row's values, each escaped for its
// place by `mode` (see expandTemplate). The template is the developer's text, with
// its session-value references already resolved or none at all: nothing inserted is
// read again, so a value holding "&NAME." or "#COLUMN#" stays as it is. Internal
// links are not rewritten; regions that need both use SubstituteRow.
std::string replaceSubstitution(std::string_view tmpl, const RowColumns& row, Mode mode = Mode::RAW,
                                const PlaceholderPattern& pattern = columnPlaceholders());

}  // namespace lumo::subs
