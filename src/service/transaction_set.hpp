#pragma once
// The request's data-source transactions, as far as answering an error needs them.
// The data-source layer implements it; the service layer only rolls back through it.

namespace lumo::service {

class TransactionSet {
public:
    virtual ~TransactionSet() = default;
    // Rolls back every open transaction; throws when any rollback failed.
    virtual void rollbackAll() = 0;
};

}  // namespace lumo::service
