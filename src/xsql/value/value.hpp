#pragma once
// One column value as a database driver hands it over.
//
// Every driver (libpq, MariaDB, Firebird, ODBC, OCI) turns its native values into this
// one tagged type, and the rest of the server reads values only through it, so one
// formatting rule (`utils::ToString`) serves every dialect. Values the database owns
// the text form of — exact decimals, intervals, arrays, JSON — are kept as that text:
// converting them into binary would lose digits or invent a format of our own.
// Drivers fill a value by moving their buffer into it; nothing is parsed on the way.
//
// Mapping for drivers: integer types → int64/uint64; real/float4 → float,
// double/float8 → double; numeric, NUMBER, DECIMAL, MONEY → Decimal (the server's
// text); character types → text; binary types and BLOBs → Bytes; boolean and BIT(1)
// → bool; date/time types → Timestamp; uuid/UNIQUEIDENTIFIER → Uuid; intervals →
// Interval; arrays → ArrayText; a JSON object the driver decodes → ValueMap (shown
// as compact JSON with sorted keys), any other JSON → JsonText. A type the driver
// cannot turn into any of these → Unsupported, which the driver should trace with
// the type's name, since the value then reads "Unrecognized type".

#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumo::xsql {

// A binary string (bytea, BLOB, VARBINARY …).
struct Bytes {
    std::string data;
    bool operator==(const Bytes&) const = default;
};

// An exact number as the database writes it ("12.50", "-3", "1E+3"); never rounded.
struct Decimal {
    std::string text;
    bool operator==(const Decimal&) const = default;
};

// An interval in the database's own text form ("1 day 02:00:00").
struct Interval {
    std::string text;
    bool operator==(const Interval&) const = default;
};

// An array in the database's own text form ("{a,b}").
struct ArrayText {
    std::string text;
    bool operator==(const ArrayText&) const = default;
};

// A JSON document as the database returned it.
struct JsonText {
    std::string text;
    bool operator==(const JsonText&) const = default;
};

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const Uuid&) const = default;
};

// A value of a type the driver could not convert; only its type name is known.
struct Unsupported {
    std::string typeName;
    bool operator==(const Unsupported&) const = default;
};

// A point in time together with the zone it belongs to. Dates are shown in that zone,
// so the offset is part of the value. A date or a timestamp without zone is stored
// as its wall-clock time with offset 0.
struct Timestamp {
    std::int64_t seconds = 0;        // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;         // 0 … 999 999 999
    std::int32_t offsetSeconds = 0;  // east of UTC

    // The instant at which a clock `offsetSeconds` east of UTC shows `date` and
    // `timeOfDay` (plus `nanos`).
    static Timestamp fromLocal(std::chrono::year_month_day date, std::chrono::seconds timeOfDay = {},
                               std::uint32_t nanos = 0, std::int32_t offsetSeconds = 0) {
        const auto days = std::chrono::sys_days(date).time_since_epoch();
        const std::int64_t local = std::chrono::duration_cast<std::chrono::seconds>(days).count() + timeOfDay.count();
        return Timestamp{local - offsetSeconds, nanos, offsetSeconds};
    }

    // Seconds since the epoch of the wall clock in the value's own zone.
    std::int64_t localSeconds() const noexcept { return seconds + offsetSeconds; }

    std::chrono::year_month_day localDate() const noexcept {
        return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(floorDiv(localSeconds(), 86400))));
    }

    // Seconds since local midnight, 0 … 86399.
    std::int64_t localSecondOfDay() const noexcept { return localSeconds() - floorDiv(localSeconds(), 86400) * 86400; }

    bool operator==(const Timestamp&) const = default;

private:
    static constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
        return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
    }
};

class Value;
// A JSON-like object: keys in byte order, so its text form is stable.
using ValueMap = std::map<std::string, Value, std::less<>>;

enum class ValueKind : std::uint8_t {
    null,
    text,
    bytes,
    int64,
    uint64,
    float32,
    float64,
    decimal,
    boolean,
    timestamp,
    map,
    json,
    uuid,
    interval,
    array,
    unsupported,
};

class Value {
public:
    // The alternatives are in the order of `ValueKind`.
    using Storage = std::variant<std::monostate, std::string, Bytes, std::int64_t, std::uint64_t, float, double, Decimal,
                                 bool, Timestamp, std::shared_ptr<const ValueMap>, JsonText, Uuid, Interval, ArrayText,
                                 Unsupported>;

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(std::string text) : v_(std::move(text)) {}
    Value(std::string_view text) : v_(std::string(text)) {}
    Value(const char* text) : v_(std::string(text)) {}
    template <std::signed_integral T>
    Value(T v) : v_(static_cast<std::int64_t>(v)) {}
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    Value(T v) : v_(static_cast<std::uint64_t>(v)) {}
    Value(bool v) : v_(v) {}
    Value(float v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(Bytes v) : v_(std::move(v)) {}
    Value(Decimal v) : v_(std::move(v)) {}
    Value(Timestamp v) : v_(v) {}
    Value(ValueMap v) : v_(std::make_shared<const ValueMap>(std::move(v))) {}
    Value(JsonText v) : v_(std::move(v)) {}
    Value(Uuid v) : v_(v) {}
    Value(Interval v) : v_(std::move(v)) {}
    Value(ArrayText v) : v_(std::move(v)) {}
    Value(Unsupported v) : v_(std::move(v)) {}

    ValueKind kind() const noexcept { return static_cast<ValueKind>(v_.index()); }
    bool isNull() const noexcept { return kind() == ValueKind::null; }

    // The stored alternative when it is a `T`, otherwise nullptr.
    template <class T>
    const T* get() const noexcept {
        return std::get_if<T>(&v_);
    }
    template <class T>
    T* get() noexcept {
        return std::get_if<T>(&v_);
    }
    // The object of a `map` value, otherwise nullptr.
    const ValueMap* map() const noexcept {
        auto p = std::get_if<std::shared_ptr<const ValueMap>>(&v_);
        return p != nullptr ? p->get() : nullptr;
    }

    const Storage& storage() const noexcept { return v_; }

    template <class F>
    decltype(auto) visit(F&& f) const {
        return std::visit(std::forward<F>(f), v_);
    }

    // Same kind and same content; maps compare by their entries.
    friend bool operator==(const Value& a, const Value& b) {
        if (a.kind() != b.kind()) return false;
        if (a.kind() == ValueKind::map) return *a.map() == *b.map();
        return a.v_ == b.v_;
    }

private:
    Storage v_;
};

static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(ValueKind::unsupported), Value::Storage>,
                             Unsupported>,
              "ValueKind must follow the order of Value::Storage");

}  // namespace lumo::xsql
