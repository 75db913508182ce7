#pragma once
// The two condition types that run the developer's SQL directly (EXISTS and
// SQL_EXPRESSION) wrap it in a statement of the data source's dialect that yields one
// value: a boolean where the dialect can select one, a count elsewhere.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text_map.hpp"

namespace lumo::init::ds {
class Tx;
}

namespace lumo::condition {

struct DialectSql {
    std::string_view existsTemplate;      // "%s" stands for the prepared query
    std::string_view expressionTemplate;  // "%s" stands for the prepared expression
    bool alwaysNamed;                     // the dialect binds by name whatever the row says
    bool readsCount;                      // the answer is a count (above 0: true), else a boolean
};

// The statements of `dialect`; nullptr for a text that is no dialect.
const DialectSql* dialectSql(std::string_view dialect);

// Runs condition SQL on one data-source transaction.
class SqlRepository {
public:
    // Throws "unsupported dialect: <dialect>" for a transaction of no known dialect.
    explicit SqlRepository(init::ds::Tx& tx);

    // Whether the query `sql` returns a row. A missing text fails with kMissingExpression.
    bool exists(const std::optional<std::string>& sql, const std::vector<std::string>& input,
                const utils::TextMap& values, bool named);
    // Whether the boolean expression `sql` is true; NULL counts as false.
    bool expression(const std::optional<std::string>& sql, const std::vector<std::string>& input,
                    const utils::TextMap& values, bool named);

private:
    bool run(std::string_view statementTemplate, const std::optional<std::string>& sql,
             const std::vector<std::string>& input, const utils::TextMap& values, bool named);

    init::ds::Tx& tx_;
    const DialectSql& sql_;
};

}  // namespace lumo::condition
