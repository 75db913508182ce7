/*
 * Loads data source records from app.t_data_sources into a Registry keyed by id. AddSource reads
 * one row by name and turns its columns into a DataSource. It then attaches the handle and dialect
 * and files the record. registry() gives the process-wide instance AddSource uses by default.
 */
#include "init/ds/data_source.hpp"

#include "core/error.hpp"
#include "core/logger.hpp"
#include "init/ds/text_array.hpp"

namespace lumo::init::ds {

namespace {

constexpr const char* kSelectDataSource =
    "select id, source_name, init_proc, init_input, init_output, cleanup_proc, cleanup_input, cleanup_output, "
    "named_binds from app.t_data_sources where source_name = $1";

// Array columns arrive as text and are parsed; a null column yields no names rather than an error.
// Only row 0 is read.
std::vector<std::string> names(const db::pg::Result& r, int col) {
    if (r.isNull(0, col)) return {};
    return parseTextArray(r.text(0, col));
}

}  // namespace

void Registry::add(DataSource source) {
    const int64_t id = source.id;
    // The id is taken before `source` is moved into the map in the same call.
    byId_.insert_or_assign(id, std::move(source));
}

const DataSource* Registry::find(int64_t id) const {
    auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : &found->second;
}

Registry& registry() {
    static Registry r;
    return r;
}

void AddSource(db::pg::Pool& repository, std::shared_ptr<db::sql::Database> handle, const std::string& name,
               const xsql::Dialect& dialect, Registry& target) {
    db::pg::Result r = repository.exec(kSelectDataSource, {name});
    // Only the empty result is checked; with several matching rows the first is used.
    if (r.rows() == 0) {
        throw core::Error("Data source " + name + " not found in config. Please define connection options and try again.");
    }
    DataSource ds;
    // The id column is read as text and parsed; std::stoll throws on text that is not a number.
    ds.id = std::stoll(std::string(r.text(0, 0)));
    ds.name = std::string(r.text(0, 1));
    ds.initProc = r.optText(0, 2);
    ds.initInput = names(r, 3);
    ds.initOutput = names(r, 4);
    ds.cleanProc = r.optText(0, 5);
    ds.cleanInput = names(r, 6);
    ds.cleanOutput = names(r, 7);
    // Booleans come back as the text "t" or "f". A null column leaves namedBinds unset, which
    // procedures.cpp reads as false.
    if (!r.isNull(0, 8)) ds.namedBinds = r.text(0, 8) == "t";
    ds.dbType = dialect;
    ds.pool = std::move(handle);
    // The message is built before the move, because `ds` cannot be read afterwards; it is logged
    // only once add has returned.
    const std::string loaded = "Data source " + ds.name + " with id " + std::to_string(ds.id) + " loaded";
    target.add(std::move(ds));
    core::logLine(loaded);
}

}  // namespace lumo::init::ds
