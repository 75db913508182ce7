// lumo: start-up, serving and shutdown.
//
// Start-up is all or nothing: the command line, config.json, auth_config.json, the
// repository pool, the data sources, the router and the listener. Any failure logs
// its error and ends the process with status 1 before a request is served. SIGINT and
// SIGTERM during start-up end the process at once, as they do by default; once the
// server is up they close the listener and give running requests 20 seconds to finish.

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "auth/schemes.hpp"
#include "core/cmdline.hpp"
#include "core/error.hpp"
#include "core/logger.hpp"
#include "http/multipart.hpp"
#include "http/server.hpp"
#include "init/config/config.hpp"
#include "init/db/conn_config.hpp"
#include "init/db/firebird/firebird_driver.hpp"
#include "init/db/mysql/driver.hpp"
#include "init/db/odbc/sqlserver.hpp"
#include "init/db/oracle/oracle_driver.hpp"
#include "init/db/pgds/connection.hpp"
#include "init/db/repository.hpp"
#include "init/db/sql/open.hpp"
#include "diag/trace_writer.hpp"
#include "init/ds/data_source.hpp"
#include "process/http_client.hpp"
#include "reps/reps.hpp"
#include "service/mux.hpp"
#include "session/session.hpp"
#include "session/scheduler.hpp"

namespace lumo::build {
extern const char* const kVersion;
extern const char* const kBuildTime;
}  // namespace lumo::build

namespace {

using namespace lumo;
using core::logFatal;
using core::logLine;

constexpr std::chrono::seconds kShutdownDeadline{20};
constexpr const char* kConfigFile = "config.json";
constexpr const char* kAuthConfigFile = "auth_config.json";

// Handles the command line; returns an exit status when the program must end now.
std::optional<int> handleCommandLine(int argc, char** argv) {
    core::CommandLine cl(argv[0]);
    cl.addBool("version", "Show app version and exit");
    std::vector<std::string> args(argv + 1, argv + argc);
    switch (cl.parse(args, std::cerr)) {
        case core::CommandLine::Outcome::Help: return 0;
        case core::CommandLine::Outcome::Error: return 2;
        case core::CommandLine::Outcome::Ok: break;
    }
    if (cl.getBool("version")) {
        std::cout << "Version: " << build::kVersion << "\n" << "BuildTime: " << build::kBuildTime << "\n";
        return 0;
    }
    return std::nullopt;
}

// The data-source backends this program carries, by dialect. A dialect without one
// is refused when a data source of it is opened.
void registerDataSourceDrivers() {
    init::db::sql::registerDriver(init::db::Driver::Postgres, init::db::pgds::makeDriver);
    init::db::sql::registerDriver(init::db::Driver::MySql, init::db::mysql::makeDriver);
    init::db::sql::registerDriver(init::db::Driver::Firebird,
                                  [](const init::db::Config& c) { return init::db::firebird::makeFirebirdDriver(c); });
    init::db::sql::registerDriver(init::db::Driver::SqlServer,
                                  [](const init::db::Config& c) { return init::db::odbc::makeSqlServerDriver(c); });
    init::db::sql::registerDriver(init::db::Driver::Oracle,
                                  [](const init::db::Config& c) { return init::db::oracle::makeOracleDriver(c); });
}

// Signals reach the process through one handler. During start-up it restores the
// default action and raises the signal again, so the process ends at once however
// long a connect or ping would take; once serving, it only writes the signal's
// number into a pipe that the signal thread reads (write is safe in a handler).
int signalPipe[2] = {-1, -1};
std::atomic<bool> serving{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onSignal(int sig) {
    if (!serving.load()) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);  // delivered when the handler returns
        return;
    }
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
    errno = saved;
}

void installSignalHandler() {
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) logFatal("cannot create the signal pipe");
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // Also undoes an "ignored" that a parent shell may have left.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

// Opens, pings and registers every data source in the order of config.json; the first
// failure ends start-up (handles opened before it stay open until the process ends).
void openDataSources(const init::config::Conf& conf, init::db::pg::Pool& repository) {
    registerDataSourceDrivers();
    for (const auto& ds : conf.datasources) {
        auto handle = init::db::sql::Open(ds, std::chrono::seconds(conf.app.statementTimeoutSeconds));
        init::ds::AddSource(repository, std::move(handle), ds.name, ds.dbType);
    }
}

// Every open connection takes a descriptor, and the usual soft limit (1024) is far
// below `maxConnections`: the soft limit is raised to the hard one the system allows.
void raiseDescriptorLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    const rlim_t before = lim.rlim_cur;
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
        logLine("Could not raise the open-file limit above " + std::to_string(before));
    }
}

// What ends the wait of the main task: a signal, or the serving task's failure.
struct StopReason {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<int> signal;
    std::optional<std::string> serveError;
    bool served = false;
};

const char* signalName(int sig) { return sig == SIGINT ? "interrupt" : sig == SIGTERM ? "terminated" : "signal"; }

int run(const init::config::Conf& conf) {
    raiseDescriptorLimit();
    init::db::RepositoryLimits limits;
    limits.acquireTimeout = std::chrono::seconds(conf.app.poolAcquireTimeoutSeconds);
    limits.statementTimeout = std::chrono::seconds(conf.app.statementTimeoutSeconds);
    limits.connectTimeout = std::chrono::seconds(conf.app.connectTimeoutSeconds);
    auto pool = init::db::OpenXDB(conf.KVEL, limits);
    logLine("KVEL database connection tested successfully");
    logLine("Reading data sources from kvel");
    openDataSources(conf, *pool);
    process::setRestLimits({std::chrono::seconds(conf.app.restTimeoutSeconds),
                            static_cast<size_t>(conf.app.restMaxResponseBytes)});
    reps::setLimits({std::chrono::seconds(conf.app.reportServerTimeoutSeconds),
                     static_cast<size_t>(conf.app.reportServerMaxResponseBytes)});
    session::setDefaultIdleTimeout(std::chrono::minutes(conf.app.sessionIdleTimeoutMinutes));
    diag::TraceWriter::Options traceOptions;
    traceOptions.queueLines = static_cast<size_t>(conf.app.traceQueueLines);
    traceOptions.connectTimeout = limits.connectTimeout;
    auto traceWriter = diag::TraceWriter::install(pool, traceOptions);
    auto scheduler = session::InitScheduler(pool);

    http::MultipartOptions multipart;
    multipart.maxBodyBytes = static_cast<uint64_t>(conf.app.maxMultipartBytes);
    multipart.maxFileBytes = static_cast<uint64_t>(conf.app.maxUploadFileBytes);
    multipart.memoryBytes = static_cast<uint64_t>(conf.app.multipartMemoryBytes);
    multipart.maxParts = static_cast<uint64_t>(conf.app.maxMultipartParts);
    service::ServiceOptions serviceOptions{conf.app.trustedProxies, conf.app.secureCookies,
                                           conf.app.debugTraceAllowed, std::move(multipart), conf.app.webFolder};
    http::Router router = service::APIMux(pool, serviceOptions);
    if (!conf.app.webFolder.empty()) logLine("Serving the front-end from " + conf.app.webFolder);

    http::ServerOptions so;
    so.address = conf.app.address;  // empty: every interface, IPv6 and IPv4
    so.port = conf.app.port;
    so.workerThreads = static_cast<size_t>(conf.app.workerThreads);
    so.maxConnections = static_cast<size_t>(conf.app.maxConnections);
    so.headerLimit = static_cast<size_t>(conf.app.maxHeaderBytes);
    so.bodyLimit = static_cast<size_t>(conf.app.maxBodyBytes);
    so.chunkExtensionBytes = static_cast<size_t>(conf.app.chunkExtensionBytes);
    so.trailerBytes = static_cast<size_t>(conf.app.trailerBytes);
    so.readHeaderTimeout = std::chrono::seconds(conf.app.readHeaderTimeoutSeconds);
    so.bodyTimeout = std::chrono::seconds(conf.app.bodyTimeoutSeconds);
    so.writeTimeout = std::chrono::seconds(conf.app.writeTimeoutSeconds);
    so.idleTimeout = std::chrono::seconds(conf.app.idleTimeoutSeconds);
    http::Server server(so, std::move(router));

    // Shared with the signal thread, which outlives this function.
    auto stopShared = std::make_shared<StopReason>();
    StopReason& stop = *stopShared;
    // From here on a signal starts the graceful shutdown. The threads started from now
    // on block the signals, so that they land in the signal thread or one of the
    // start-up's threads rather than interrupting a request.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    serving = true;
    std::thread servingTask([&] {
        std::optional<std::string> error;
        try {
            server.listen();
            server.serve();
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::lock_guard lock(stop.mu);
        stop.serveError = error;
        stop.served = true;
        stop.cv.notify_all();
    });
    std::thread signalWaiter([stopShared, signals] {
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        // Only the first signal counts; later ones are taken and ignored so that they
        // cannot shorten the shutdown.
        while (true) {
            unsigned char b = 0;
            ssize_t n = ::read(signalPipe[0], &b, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1) return;
            int sig = b;
            std::lock_guard lock(stopShared->mu);
            if (!stopShared->signal) stopShared->signal = sig;
            stopShared->cv.notify_all();
        }
    });
    signalWaiter.detach();

    std::unique_lock lock(stop.mu);
    stop.cv.wait(lock, [&] { return stop.signal.has_value() || stop.served; });
    if (!stop.signal) {
        logFatal("server error: " + stop.serveError.value_or("server stopped"));
    }
    int sig = *stop.signal;
    lock.unlock();

    logLine(std::string("shutdown started signal ") + signalName(sig));
    bool graceful = server.shutdown(std::chrono::steady_clock::now() + kShutdownDeadline);
    if (!graceful) {
        server.close();
        logFatal("could not stop server gracefully: context deadline exceeded");
    }
    servingTask.join();
    logLine(std::string("shutdown complete signal ") + signalName(sig));
    // Neither may hold the exit: the clean-up job is cancelled, the trace writer gets
    // a few seconds for what is still queued.
    scheduler.reset();
    traceWriter.reset();
    pool->stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto status = handleCommandLine(argc, argv)) return *status;

    installSignalHandler();

    init::config::Conf conf;
    try {
        conf = init::config::ParseConfig(kConfigFile);
        auth::InitConf(kAuthConfigFile);
        return run(conf);
    } catch (const std::exception& e) {
        logFatal(e.what());
    }
}
