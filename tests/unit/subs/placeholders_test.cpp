// Column placeholders: which placeholders a row fills, and with what text.
#include <gtest/gtest.h>

#include "subs/placeholders.hpp"

namespace lumo::subs {
namespace {

// Values are paired with names by index. The expectations show that names match case-sensitively,
// a double prints with two decimals, a timestamp prints as DD.MM.YYYY, null gives empty text, and
// the first of two equal names wins. A placeholder ends at the next '#', so "#A#B#" leaves "B#".
// Unknown names, a 51-character name and one starting with a blank stay as written, and
// kanbanPlaceholders accepts no '$' in names.
TEST(Placeholders, NameTheRowsColumnsExactly) {
    const std::vector<std::string> names = {"ENAME", "SAL", "A", "X$", "HIRED", "NOTE", "ENAME"};
    const std::vector<xsql::Value> row = {"KING", 5000.5, int64_t(1), "dollar",
                                          xsql::Timestamp::fromLocal(std::chrono::year(2024) / 3 / 7),
                                          nullptr, "second ENAME"};
    const std::string longName(51, 'N');
    struct Case {
        std::string tmpl;
        std::string grid;    // the common pattern
        std::string kanban;  // the same without '$'
    } cases[] = {
        {"", "", ""},
        {"#ENAME# earns #SAL#", "KING earns 5000.50", "KING earns 5000.50"},
        {"#ename#", "#ename#", "#ename#"},
        {"#A#B#", "1B#", "1B#"},
        {"##A##", "#1#", "#1#"},
        {"#NOPE# #A#", "#NOPE# 1", "#NOPE# 1"},
        {"#X$#", "dollar", "#X$#"},
        {"#HIRED#|#NOTE#|", "07.03.2024||", "07.03.2024||"},
        {"#" + longName + "#", "#" + longName + "#", "#" + longName + "#"},
        {"# A#", "# A#", "# A#"},
    };
    // The column table is built once and used for both placeholder rules in every case.
    auto columns = columnsByPosition(names, row);
    for (const auto& c : cases) {
        EXPECT_EQ(replaceSubstitution(c.tmpl, columns), c.grid) << c.tmpl;
        EXPECT_EQ(replaceSubstitution(c.tmpl, columns, Mode::RAW, kanbanPlaceholders()), c.kanban) << c.tmpl;
    }
}

TEST(Placeholders, ValuesAreEscapedForTheirPlace) {
    const utils::TextMap values = {{"T", "<b>\"Tom\" & 'Jerry'</b>"}};
    auto columns = columnsByName(values);
    EXPECT_EQ(replaceSubstitution("<td>#T#</td>", columns, Mode::HTML),
              "<td>&lt;b&gt;&#34;Tom&#34; &amp; &#39;Jerry&#39;&lt;/b&gt;</td>");
    EXPECT_EQ(replaceSubstitution("#T#", columns, Mode::RAW), values.at("T"));
    EXPECT_EQ(replaceSubstitution("f('#T#')", columns, Mode::JS),
              "f('\\u003cb\\u003e\\u0022Tom\\u0022 \\u0026 \\u0027Jerry\\u0027\\u003c/b\\u003e')");
    // A table of values leaves a placeholder it has no value for.
    EXPECT_EQ(replaceSubstitution("#T# #MISSING#", columnsByName({}), Mode::RAW), "#T# #MISSING#");
}

}  // namespace
}  // namespace lumo::subs
