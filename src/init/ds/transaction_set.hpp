#pragma once
// The request's data-source transactions, as far as answering an error needs them.
// Transactions implements it; answering an error only needs to roll back through it,
// and a test can stand in for the real table.

namespace lumo::init::ds {

class TransactionSet {
public:
    virtual ~TransactionSet() = default;
    // Rolls back every open transaction; throws when any rollback failed.
    virtual void rollbackAll() = 0;
};

}  // namespace lumo::init::ds
