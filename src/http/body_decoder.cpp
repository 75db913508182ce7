/*
 * Decodes an HTTP request body piece by piece, either as a fixed number of bytes or as chunked
 * transfer coding read one byte at a time, so no chunk line or trailer is buffered. decode may be
 * called again with each new piece of input. It returns how many bytes it consumed and stops at
 * Done or Failed, leaving later bytes to the caller. The limits on data, extension and trailer
 * bytes apply only to chunked bodies.
 */
#include "http/body_decoder.hpp"

#include <algorithm>

namespace lumo::http {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Control characters other than the tab have no place in a chunk line or a field.
bool isControl(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
}

}  // namespace

BodyDecoder BodyDecoder::withLength(uint64_t length) {
    // A zero length is Done at once, so decode consumes nothing.
    BodyDecoder d(length == 0 ? State::Done : State::Length);
    d.remaining_ = length;
    return d;
}

BodyDecoder BodyDecoder::chunked(BodyLimits limits) {
    BodyDecoder d(State::SizeLine);
    d.limits_ = limits;
    return d;
}

void BodyDecoder::fail(int status, std::string text) {
    state_ = State::Failed;
    failure_ = BodyFailure{status, std::move(text)};
}

size_t BodyDecoder::decode(std::string_view in, std::string* out, size_t maxOut) {
    size_t pos = 0;
    size_t given = 0;
    while (pos < in.size()) {
        switch (state_) {
            case State::Done:
            case State::Failed:
                return pos;
            case State::Length:
            case State::Data: {
                // maxOut caps the data given in one call: with 10 bytes remaining, 4 bytes of
                // input and maxOut 3, three bytes are given, remaining becomes 7 and the call
                // returns 3. With out null, the data is skipped but counted the same way.
                if (given == maxOut) return pos;
                size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, in.size() - pos));
                n = std::min(n, maxOut - given);
                if (out != nullptr) out->append(in.data() + pos, n);
                pos += n;
                given += n;
                remaining_ -= n;
                if (remaining_ == 0) state_ = state_ == State::Length ? State::Done : State::DataEnd;
                break;
            }
            case State::DataEnd: {
                // The CRLF after a chunk's data.
                char c = in[pos++];
                if (!sawCR_ && c == '\r') {
                    sawCR_ = true;
                } else if (sawCR_ && c == '\n') {
                    sawCR_ = false;
                    state_ = State::SizeLine;
                } else {
                    fail(400, "400 Bad Request");
                }
                break;
            }
            case State::SizeLine:
                chunkLineByte(in[pos++]);
                break;
            case State::Trailer:
                trailerByte(in[pos++]);
                break;
        }
    }
    return pos;
}

// chunk-size [ chunk-ext ] CRLF, byte by byte: the line is never held.
void BodyDecoder::chunkLineByte(char c) {
    if (sawCR_) {
        sawCR_ = false;
        // A CR must be followed by LF, and the line must have had at least one size digit.
        if (c != '\n' || sizeDigits_ == 0) {
            fail(400, "400 Bad Request");
            return;
        }
        uint64_t size = chunkSize_;
        chunkSize_ = 0;
        sizeDigits_ = 0;
        inExtension_ = false;
        if (size == 0) {
            state_ = State::Trailer;
            lineLength_ = 0;
            return;
        }
        // Comparing against the room left, instead of adding, keeps the sum from overflowing.
        // dataTotal_ is only raised after this check passes, so it never exceeds limits_.body and
        // the subtraction cannot wrap. With a limit of 100 and 90 bytes taken, a chunk of 0x0B
        // (11) fails with 413.
        if (size > limits_.body - dataTotal_) {
            fail(413, "413 Request Entity Too Large: the request body exceeds " + std::to_string(limits_.body) +
                          " bytes");
            return;
        }
        dataTotal_ += size;
        remaining_ = size;
        state_ = State::Data;
        return;
    }
    if (c == '\r') {
        sawCR_ = true;
        return;
    }
    int digit = inExtension_ ? -1 : hexValue(c);
    if (digit >= 0) {
        // Sixteen hex digits fill 64 bits, and leading zeros count as digits too.
        if (sizeDigits_ == 16) {  // more than 64 bits
            fail(400, "400 Bad Request");
            return;
        }
        chunkSize_ = chunkSize_ * 16 + static_cast<uint64_t>(digit);
        ++sizeDigits_;
        return;
    }
    // Anything after the size (blanks, ";name=value") is an extension; it is not used,
    // only counted. A bare LF ends no line here.
    if (sizeDigits_ == 0 || c == '\n' || isControl(c)) {
        fail(400, "400 Bad Request");
        return;
    }
    inExtension_ = true;
    // extensionBytes_ keeps counting across size lines, so the limit covers all of them together.
    if (++extensionBytes_ > limits_.chunkExtensions) {
        fail(413, "413 Request Entity Too Large: chunk extensions exceed " + std::to_string(limits_.chunkExtensions) +
                      " bytes");
    }
}

// Trailer fields are read past and dropped; the section ends with an empty line.
void BodyDecoder::trailerByte(char c) {
    if (sawCR_) {
        sawCR_ = false;
        if (c != '\n') {
            fail(400, "400 Bad Request");
        } else if (lineLength_ == 0) {
            state_ = State::Done;
        } else {
            lineLength_ = 0;
        }
        return;
    }
    if (c == '\r') {
        sawCR_ = true;
    } else if (c == '\n' || isControl(c)) {
        fail(400, "400 Bad Request");
    } else if (++trailerBytes_ > limits_.trailer) {
        fail(431, "431 Request Header Fields Too Large");
    } else {
        ++lineLength_;
    }
}

}  // namespace lumo::http
