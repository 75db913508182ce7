#pragma once
// What a validation asks of a data source, one implementation per dialect: whether a
// query returns a row, whether an expression is true, and the text a function body
// returns.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/text_map.hpp"

namespace lumo::init::ds {
class Tx;
}

namespace lumo::validator {

class Repository {
public:
    virtual ~Repository() = default;
    // Whether the query `sql` returns a row. A missing text fails with the condition's
    // "missing expression" message.
    virtual bool exists(const std::optional<std::string>& sql, const std::vector<std::string>& input,
                        const utils::TextMap& values, bool named) = 0;
    // Whether the boolean expression `sql` is true; NULL counts as false.
    virtual bool expression(const std::optional<std::string>& sql, const std::vector<std::string>& input,
                            const utils::TextMap& values, bool named) = 0;
    // The text the function body `sql` returns: the first column of the first row, or
    // the result of the body run as a function on Oracle. No row and NULL are nullopt.
    virtual std::optional<std::string> getFuncText(const std::string& sql, const std::vector<std::string>& input,
                                                   const utils::TextMap& values, bool named) = 0;
};

// The repository of the transaction's dialect; "unsupported dialect: <dialect>" for a
// transaction of no known dialect.
std::unique_ptr<Repository> makeRepository(init::ds::Tx& tx);

}  // namespace lumo::validator
