#pragma once
// The database kind of a data source. It travels as the configured text because an
// unknown text must still reach the places that report it ("unsupported dialect: …");
// code that branches on it switches over `dialectKind`.

#include <string>
#include <string_view>

namespace lumo::xsql {

using Dialect = std::string;

inline constexpr std::string_view kPostgresql = "postgresql";
inline constexpr std::string_view kOracle = "oracle";
inline constexpr std::string_view kMssql = "mssql";
inline constexpr std::string_view kMysql = "mysql";
inline constexpr std::string_view kFirebird = "firebird";

enum class DialectKind { postgresql, oracle, mssql, mysql, firebird, unsupported };

// Whole, case-sensitive comparison: "PostgreSQL" is not a dialect.
constexpr DialectKind dialectKind(std::string_view dialect) noexcept {
    if (dialect == kPostgresql) return DialectKind::postgresql;
    if (dialect == kOracle) return DialectKind::oracle;
    if (dialect == kMssql) return DialectKind::mssql;
    if (dialect == kMysql) return DialectKind::mysql;
    if (dialect == kFirebird) return DialectKind::firebird;
    return DialectKind::unsupported;
}

constexpr bool isSupportedDialect(std::string_view dialect) noexcept {
    return dialectKind(dialect) != DialectKind::unsupported;
}

// The configured text of a kind; empty for `unsupported`.
constexpr std::string_view dialectName(DialectKind kind) noexcept {
    switch (kind) {
        case DialectKind::postgresql: return kPostgresql;
        case DialectKind::oracle: return kOracle;
        case DialectKind::mssql: return kMssql;
        case DialectKind::mysql: return kMysql;
        case DialectKind::firebird: return kFirebird;
        case DialectKind::unsupported: break;
    }
    return {};
}

}  // namespace lumo::xsql
