#pragma once
// A data source's init procedure (run when a request's transaction on it opens) and
// cleanup procedure (run right before it commits). Both are process blocks on the
// data source's dialect; their outputs become session values.

#include "init/ds/tx.hpp"
#include "utils/text_map.hpp"

namespace lumo::init::ds {

// Runs the procedure (when the data source has one) in `tx`, binding from `values`,
// and returns its outputs. Errors are thrown as they are.
utils::TextMap executeInitProc(Tx& tx, const utils::TextMap& values);
utils::TextMap executeCleanProc(Tx& tx, const utils::TextMap& values);

// Writes every output pair into the session's values.
void applyOutputs(utils::TextMap& values, const utils::TextMap& outputs);

}  // namespace lumo::init::ds
