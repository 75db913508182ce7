#pragma once
// The five dialect executors (see executor.hpp). Made through GetExecutor.

#include "init/ds/executor.hpp"
#include "init/ds/tx.hpp"

namespace lumo::init::ds {

// Shared state: the transaction of the run and its options.
class executorBase : public ProcessExecutor {
public:
    executorBase(Tx& tx, ExecOptions opt) : tx_(tx), opt_(std::move(opt)) {}
    std::vector<std::string> GetInput() const override { return opt_.Input; }

protected:
    Tx& tx_;
    ExecOptions opt_;
};

// SELECT (<code>) for booleans, positional $n binds.
class pgExecutor : public executorBase {
public:
    using executorBase::executorBase;
    bool ExecuteBool(const utils::TextMap& values) override;
    utils::TextMap ExecuteProcess(const utils::TextMap& values) override;
    std::string ExecuteString(const utils::TextMap& values) override;
};

// The code runs as it is and must return one boolean row; ? binds, one per occurrence.
class mysqlExecutor : public executorBase {
public:
    using executorBase::executorBase;
    bool ExecuteBool(const utils::TextMap& values) override;
    utils::TextMap ExecuteProcess(const utils::TextMap& values) override;
    std::string ExecuteString(const utils::TextMap& values) override;
};

// As MySQL, prepared for Firebird.
class fdbExecutor : public executorBase {
public:
    using executorBase::executorBase;
    bool ExecuteBool(const utils::TextMap& values) override;
    utils::TextMap ExecuteProcess(const utils::TextMap& values) override;
    std::string ExecuteString(const utils::TextMap& values) override;
};

// Named @name parameters; "TSQL_PROC" code names a stored procedure to call.
class mssqlExecutor : public executorBase {
public:
    using executorBase::executorBase;
    bool ExecuteBool(const utils::TextMap& values) override;
    utils::TextMap ExecuteProcess(const utils::TextMap& values) override;
    std::string ExecuteString(const utils::TextMap& values) override;

private:
    utils::TextMap executeTproc(const utils::TextMap& values);
};

// Anonymous PL/SQL blocks with named binds; processes bind every variable IN OUT.
class oraExecutor : public executorBase {
public:
    using executorBase::executorBase;
    bool ExecuteBool(const utils::TextMap& values) override;
    utils::TextMap ExecuteProcess(const utils::TextMap& values) override;
    std::string ExecuteString(const utils::TextMap& values) override;

private:
    // Parses the code for its :NAME references and makes them `Input`.
    void takeInputFrom(const std::string& code);
};

}  // namespace lumo::init::ds
