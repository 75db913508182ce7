/*
 * Builds one unnamed bind value per name, in the order of names. A name that is missing from
 * values, or whose text is empty, is bound as null, so an empty text is never bound. A repeated
 * name gives a repeated value.
 */
#include "utils/prepare_params.hpp"

namespace lumo::utils {

xsql::BindValues PrepareParams(const std::vector<std::string>& names, const TextMap& values) {
    xsql::BindValues out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        auto found = values.find(name);
        if (found != values.end() && !found->second.empty()) {
            out.push_back(xsql::BindValue{"", xsql::Value(found->second)});
        } else {
            out.push_back(xsql::BindValue{"", xsql::Value()});
        }
    }
    return out;
}

}  // namespace lumo::utils
