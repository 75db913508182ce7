// The repository-transaction wrapper: committing and going on, and what is left after
// a failed commit.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "init/db/xtx/tx.hpp"

namespace lumo {
namespace {

using init::db::xtx::Tx;

// Counts go through the repository pool outside the wrapper, so only committed rows are seen.
class RepositoryTxTest : public testing::DataSourceFixture {
protected:
    std::string count(const std::string& table) {
        return std::string(repository_->exec("select count(*) from " + table).text(0, 0));
    }
};

// CommitBegin commits row 1 and goes on in a new transaction on the same wrapper. The later
// Rollback undoes only row 2 and closes the wrapper.
TEST_F(RepositoryTxTest, CommitBeginKeepsWhatWasDoneAndGoesOn) {
    const std::string table = testing::uniqueName("t_xtx");
    repo_->exec("create table " + table + " (id int)");
    auto tx = Tx::Open(repository_);
    tx->exec("insert into " + table + " values (1)");
    tx->CommitBegin();
    EXPECT_EQ(count(table), "1");
    tx->exec("insert into " + table + " values (2)");
    tx->Rollback();
    EXPECT_EQ(count(table), "1");
    EXPECT_THROW(tx->exec("select 1"), core::TxClosedError);
}

// The deferred unique constraint makes the duplicate fail only at commit; CommitBegin then throws
// and leaves the wrapper closed with nothing committed.
TEST_F(RepositoryTxTest, AFailedCommitBeginsNothing) {
    const std::string table = testing::uniqueName("t_xtx_fail");
    repo_->exec("create table " + table + " (id int, constraint " + table +
                "_u unique (id) deferrable initially deferred)");
    auto tx = Tx::Open(repository_);
    tx->exec("insert into " + table + " values (1), (1)");
    EXPECT_THROW(tx->CommitBegin(), core::PgServerError);
    EXPECT_THROW(tx->exec("select 1"), core::TxClosedError);
    EXPECT_EQ(count(table), "0");
}

// Dropping an uncommitted wrapper rolls its work back, while an explicit Commit keeps it.
TEST_F(RepositoryTxTest, DroppingTheWrapperRollsBack) {
    const std::string table = testing::uniqueName("t_xtx_drop");
    repo_->exec("create table " + table + " (id int)");
    {
        auto tx = Tx::Open(repository_);
        tx->exec("insert into " + table + " values (1)");
    }
    EXPECT_EQ(count(table), "0");
    auto tx = Tx::Open(repository_);
    tx->exec("insert into " + table + " values (1)");
    tx->Commit();
    EXPECT_EQ(count(table), "1");
}

}  // namespace
}  // namespace lumo
