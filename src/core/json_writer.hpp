#pragma once
// A streaming JSON writer that produces exactly the bytes the front-end expects:
// keys in the order they are written, compact form, and strings escaped the way the
// platform's reference encoder does it (`<`, `>`, `&`, U+2028 and U+2029 as \u
// escapes; invalid UTF-8 replaced by U+FFFD). Commas are placed automatically.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lumo::core {

class JsonWriter {
public:
    JsonWriter() = default;

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // Writes an object key; the next call writes its value.
    JsonWriter& key(std::string_view k);

    JsonWriter& value(std::string_view s);
    JsonWriter& value(const char* s) { return value(std::string_view(s)); }
    JsonWriter& value(const std::string& s) { return value(std::string_view(s)); }
    JsonWriter& value(bool b);
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    JsonWriter& value(T v) {
        if constexpr (std::is_signed_v<T>) return signedValue(static_cast<long long>(v));
        else return unsignedValue(static_cast<unsigned long long>(v));
    }
    JsonWriter& value(double v);
    JsonWriter& null();
    // Inserts already-encoded JSON unchanged.
    JsonWriter& raw(std::string_view json);

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    JsonWriter& signedValue(long long v);
    JsonWriter& unsignedValue(unsigned long long v);
    void beforeValue();
    std::string out_;
    // One entry per open container: true while no element has been written yet.
    std::vector<bool> first_;
    bool afterKey_ = false;
};

// Appends `s` as a JSON string literal (with quotes) to `out`.
void appendJsonString(std::string& out, std::string_view s);

// Formats a double the way the reference encoder does: shortest representation that
// reads back the same; exponent form only for very small or very large magnitudes.
std::string formatJsonNumber(double v);

}  // namespace lumo::core
