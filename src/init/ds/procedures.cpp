/*
 * Runs a data source's init and cleanup procedures through the transaction's dialect executor,
 * with the stored input and output names. Both procedures are optional. The session values passed
 * in are only read; applyOutputs is the step that writes outputs into them.
 */
#include "init/ds/procedures.hpp"

namespace lumo::init::ds {

namespace {

utils::TextMap runProcedure(Tx& tx, const std::string& code, const std::vector<std::string>& input,
                            const std::vector<std::string>& output, const utils::TextMap& values) {
    ExecOptions options;
    options.Code = code;
    options.Input = input;
    options.Output = output;
    // An unset namedBinds means the code is run with positional binds.
    options.Named = tx.dataSource().namedBinds.value_or(false);
    return tx.GetExecutor(std::move(options))->ExecuteProcess(values);
}

}  // namespace

utils::TextMap executeInitProc(Tx& tx, const utils::TextMap& values) {
    const DataSource& ds = tx.dataSource();
    // Without an init procedure nothing runs and there are no outputs.
    if (!ds.initProc) return {};
    return runProcedure(tx, *ds.initProc, ds.initInput, ds.initOutput, values);
}

utils::TextMap executeCleanProc(Tx& tx, const utils::TextMap& values) {
    const DataSource& ds = tx.dataSource();
    if (!ds.cleanProc) return {};
    return runProcedure(tx, *ds.cleanProc, ds.cleanInput, ds.cleanOutput, values);
}

void applyOutputs(utils::TextMap& values, const utils::TextMap& outputs) {
    // Outputs overwrite session values of the same name; values with other names are kept.
    for (const auto& [name, value] : outputs) values.insert_or_assign(name, value);
}

}  // namespace lumo::init::ds
