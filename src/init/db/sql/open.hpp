#pragma once
// Opening the handle of a data source from its config.json settings.
//
// Backends are not linked into this library: each one offers a factory that the
// program registers at start-up, before the data sources are opened. A dialect whose
// backend was not registered is refused with a clear message.
//
// Settings a backend applies to every new connection (SQL Server's SET lines, Oracle's
// session parameters) belong to its driver's `connect`: the start-up ping opens the
// first connection, so an error in them stops start-up.

#include <chrono>
#include <functional>
#include <memory>

#include "init/config/config.hpp"
#include "init/db/conn_config.hpp"
#include "init/db/sql/database.hpp"

namespace lumo::init::db::sql {

// Pool limits every data source gets; the idle time is longer than the lifetime on
// purpose (a connection is retired by age first).
inline constexpr std::chrono::minutes kConnMaxLifetime{10};
inline constexpr std::chrono::minutes kConnMaxIdleTime{90};
inline constexpr std::chrono::seconds kStartupPingLimit{30};

// Makes the driver of one data source from its connection configuration. Throws on
// settings the backend cannot use.
using DriverFactory = std::function<std::unique_ptr<Driver>(const Config&)>;

// Start-up only; a later registration for the same kind replaces the earlier one.
void registerDriver(db::Driver kind, DriverFactory factory);

// The limits of a data source with these settings: maxCons open (0 or less: no
// limit), minCons kept idle, and the fixed lifetime and idle time.
PoolLimits dataSourceLimits(const Config& config);

// Checks the dialect ("unknown db type: …") and the port (the dialect's message),
// makes the driver, applies the limits and pings the database within 30 seconds.
// Every error is thrown as it is.
std::shared_ptr<Database> Open(const config::DBSettings& settings);
// The same with a statement time limit for backends that support one (Config).
std::shared_ptr<Database> Open(const config::DBSettings& settings, std::chrono::seconds statementTimeout);

}  // namespace lumo::init::db::sql
