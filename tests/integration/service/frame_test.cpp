// The request frame on a real repository: wherever a handler fails, everything the
// request opened is rolled back; on success the session, the data sources and the
// repository are committed in that order.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "fixture.hpp"
#include "service/frame.hpp"
#include "session/session.hpp"
#include "validation/result.hpp"

namespace lumo::service {
namespace {

// Where the test handler fails.
enum class FailAt {
    nowhere,
    unansweredError,  // an error no step describes
    step,             // a step answered "through handleError"
    encoding,         // the answer cannot be encoded
    cleanup,          // a data source's cleanup procedure fails while committing
    repositoryCommit, // the repository refuses the commit (deferred constraint)
    validation,       // the submission's validations fail, wrapped by a prefix on the way up
};

class FrameTest : public testing::DataSourceFixture {
protected:
    void SetUp() override {
        DataSourceFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        repoTable_ = testing::uniqueName("t_repo_work");
        dsTable_ = testing::uniqueName("t_ds_work");
        repository_->exec("create table " + repoTable_ + " (v text)");
        repository_->exec("create table " + dsTable_ + " (v text)");
        repository_->exec("create table " + repoTable_ + "_parent (id int primary key)");
        repository_->exec("create table " + repoTable_ + "_child (id int references " + repoTable_ +
                          "_parent deferrable initially deferred)");
        addSource(1, "plain", pgSettings("plain"));
        testing::Procedures broken;
        broken.clean = "select * from no_such_table_at_all";
        addSource(2, "broken_cleanup", pgSettings("broken_cleanup"), broken);
        testing::Procedures cleaning;
        cleaning.clean = "select 'cleaned at commit'";
        cleaning.cleanOutput = "{CLEANED}";
        addSource(3, "with_output", pgSettings("with_output"), cleaning);
    }

    // Runs a handler that writes to the repository and to data source 1 (and to the
    // source `extraSource` when given), failing at `at`.
    http::Response runHandler(FailAt at, int64_t extraSource = 0) {
        http::Request req;
        req.rawQuery = "page=1";
        http::Response res;
        runInFrame(
            kPageFrame, repository_, options_, req, res,
            [&](Frame& f) -> std::optional<ServiceResponse> {
                f.queryValues(true);
                f.openRepository();
                auto& repo = f.ctx().repo();
                f.ctx().setSession(session::CreateSession("alice", "CUSTOM", repo));
                cookie_ = f.ctx().session().CookieValue;
                repo.exec("insert into " + repoTable_ + " values ('r')");
                f.ctx().GetTx(1)->Exec("insert into " + dsTable_ + " values ('d')", {});
                if (extraSource != 0) f.ctx().GetTx(extraSource);
                switch (at) {
                    case FailAt::unansweredError: throw core::Error("unexpected");
                    case FailAt::step:
                        f.attempt([] { throw core::Error("step failed"); },
                                  failRollingBack(500).traced("Error in step: %s"));
                        break;
                    case FailAt::encoding:
                        return f.commitAndAnswer([]() -> std::string { throw core::Error("cannot encode"); });
                    case FailAt::validation:
                        f.attempt(
                            [] {
                                throw core::wrap("Validations", validation::ValidationErrors(
                                                                    {{.Name = "P1_X", .Message = "X - заполните поле"}}));
                            },
                            fail(500));
                        break;
                    case FailAt::repositoryCommit:
                        repo.exec("insert into " + repoTable_ + "_child values (42)");
                        break;
                    case FailAt::cleanup:
                    case FailAt::nowhere: break;
                }
                return f.commitAndAnswer([] { return std::string("{\"ok\":true}"); });
            },
            registry_);
        return res;
    }

    std::string count(const std::string& table) {
        return std::string(repository_->exec("select count(*) from " + table).text(0, 0));
    }
    std::optional<session::Session> storedSession() {
        init::db::xtx::Tx tx(repository_);
        try {
            return session::GetSession(cookie_, tx);
        } catch (const core::NoRowsError&) {
            return std::nullopt;
        }
    }

    ServiceOptions options_;
    std::string repoTable_, dsTable_, cookie_;
};

TEST_F(FrameTest, EveryFailurePointRollsBackWhatIsNotCommitted) {
    struct Case {
        const char* name;
        FailAt at;
        int64_t extraSource;
        int status;
        const char* dsRows;    // data source 1 commits with the others, whatever the repository does
        const char* repoRows;  // the repository commits last
    };
    const Case cases[] = {
        {"success", FailAt::nowhere, 0, 200, "1", "1"},
        {"unanswered error", FailAt::unansweredError, 0, 500, "0", "0"},
        {"failed step", FailAt::step, 0, 500, "0", "0"},
        {"encoding", FailAt::encoding, 0, 500, "0", "0"},
        // The commits run in parallel: the sound source commits, the broken one does not,
        // and the repository is not committed.
        {"cleanup procedure", FailAt::cleanup, 2, 500, "1", "0"},
        {"repository commit", FailAt::repositoryCommit, 0, 500, "1", "0"},
        {"validation errors", FailAt::validation, 0, 400, "0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        repository_->exec("truncate " + repoTable_ + ", " + dsTable_);
        http::Response res = runHandler(c.at, c.extraSource);
        EXPECT_EQ(res.status, c.status) << res.body;
        EXPECT_EQ(count(dsTable_), c.dsRows);
        EXPECT_EQ(count(repoTable_), c.repoRows);
        EXPECT_EQ(storedSession().has_value(), c.status == 200);
        // Nothing is left open: every connection went back to the pool idle.
        EXPECT_EQ(std::string(repository_->exec("select count(*) from pg_stat_activity where datname = "
                                                "current_database() and state like 'idle in transaction%'")
                                  .text(0, 0)),
                  "0");
    }
    // What the failed step answered, data sources rolled back first.
    http::Response res = runHandler(FailAt::step);
    EXPECT_EQ(res.body, "{\"code\":500,\"errors\":[{\"title\":\"step failed\"}]}\n");
    // Validation errors are answered with their list, whatever the step said.
    res = runHandler(FailAt::validation);
    EXPECT_EQ(res.body, "{\"code\":400,\"errors\":[{\"id\":\"P1_X\",\"title\":\"X - заполните поле\"}]}\n");
}

TEST_F(FrameTest, CleanupOutputsAreStoredBySecondSave) {
    http::Response res = runHandler(FailAt::nowhere, 3);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, "{\"code\":200,\"data\":{\"ok\":true}}");
    auto stored = storedSession();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Get("CLEANED"), "cleaned at commit");
}

TEST_F(FrameTest, DebugIsReadAndNeverKeptAsAValue) {
    struct Case {
        const char* query;
        int level;
        size_t valuesLeft;
    };
    const Case cases[] = {
        {"page=1&debug=info&debug=ERROR", 8, 1},
        {"debug=&page=1", 0, 1},
        {"DEBUG=INFO", 0, 1},  // another name: an ordinary value
        {"debug=trace", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        http::Request req;
        req.rawQuery = c.query;
        http::Response res;
        runInFrame(kPlainFrame, repository_, options_, req, res, [&](Frame& f) -> std::optional<ServiceResponse> {
            auto values = f.queryValues(true);
            EXPECT_EQ(values.count("debug"), 0u);
            EXPECT_EQ(values.size(), c.valuesLeft);
            EXPECT_EQ(f.diag().level(), c.level);
            return ServiceResponse{};
        });
        EXPECT_EQ(res.status, 200);
    }
}

}  // namespace
}  // namespace lumo::service
