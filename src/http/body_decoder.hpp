#pragma once
// Framing of a request body: a Content-Length count or the chunked coding. Fed the
// bytes as they arrive, it hands on the body's data and consumes everything else (chunk
// lines, extensions, trailers) without keeping it, so that what it holds never grows
// with the input. Every byte counts against a limit: the data against the body limit,
// chunk extensions and trailers against small limits of their own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::http {

struct BodyLimits {
    uint64_t body = UINT64_MAX;          // bytes of data
    size_t chunkExtensions = 16 << 10;   // bytes of chunk lines beyond the size, per request
    size_t trailer = 16 << 10;           // bytes of the trailer section
};

// Why a body was refused: the status and the plain-text answer.
struct BodyFailure {
    int status;
    std::string text;
};

class BodyDecoder {
public:
    static BodyDecoder withLength(uint64_t length);
    static BodyDecoder chunked(BodyLimits limits);

    // Consumes bytes of `in` and returns how many. Data goes to `out` (nothing is kept
    // when `out` is null), at most `maxOut` bytes of it per call. Stops at the end of
    // the body, at a failure, or when `maxOut` is reached.
    size_t decode(std::string_view in, std::string* out, size_t maxOut = SIZE_MAX);
    bool done() const { return state_ == State::Done; }
    const std::optional<BodyFailure>& failure() const { return failure_; }

private:
    enum class State { Length, SizeLine, Data, DataEnd, Trailer, Done, Failed };
    explicit BodyDecoder(State state) : state_(state) {}
    void fail(int status, std::string text);
    void chunkLineByte(char c);
    void trailerByte(char c);

    State state_;
    BodyLimits limits_;
    uint64_t remaining_ = 0;  // data left in the body (Length) or in the chunk (Data)
    uint64_t dataTotal_ = 0;
    // Chunk line and trailer scanning.
    uint64_t chunkSize_ = 0;
    int sizeDigits_ = 0;
    bool inExtension_ = false;
    bool sawCR_ = false;
    size_t extensionBytes_ = 0;
    size_t trailerBytes_ = 0;
    size_t lineLength_ = 0;
    std::optional<BodyFailure> failure_;
};

}  // namespace lumo::http
