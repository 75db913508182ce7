/*
 * Parses a multipart/form-data body into a MultipartForm of text fields and uploaded files while
 * holding only a bounded part of the body at a time. MultipartReader::read takes the boundary from
 * the Content-Type, wraps the body (a streaming reader, or an in-memory string cut into slices) as
 * a BodySource and hands both to MultipartBuilder, whose run pulls pieces into a small buffer,
 * skips to each delimiter, reads the part's headers and copies its data into a field or a file.
 * Bytes held in memory count against one limit; when it is reached, files held in memory move to
 * temporary files in a folder the form owns and removes when destroyed. Malformed input throws
 * core::Error, a passed limit MultipartTooLargeError.
 */
#include "http/multipart.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "core/os_error.hpp"

namespace lumo::http {

namespace {

// The whole-body overload hands the text on in slices of this size, so that the
// parser's buffer stays small whatever the body is.
constexpr size_t kSliceBytes = 64 << 10;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only; other bytes pass unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A header value of the form `type; name=value; name="quoted value"`. Parameter names
// are lower-cased; a quoted value loses its quotes and the backslash of `\"` and `\\`
// (other backslashes stay: browsers send Windows paths unescaped).
struct HeaderValue {
    std::string type;
    std::vector<std::pair<std::string, std::string>> params;

    // The first parameter of that name wins; `name` must be lower-case, as names are stored.
    const std::string* param(std::string_view name) const {
        for (const auto& [n, v] : params) {
            if (n == name) return &v;
        }
        return nullptr;
    }
};

// Example: `form-data; name="a"; filename=x.txt` gives type form-data and params (name, a),
// (filename, x.txt). Nothing is returned for a parameter without '=', an empty parameter name, an
// unclosed quote, or text between a closing quote and the next ';'.
std::optional<HeaderValue> parseHeaderValue(std::string_view v) {
    HeaderValue out;
    size_t semi = v.find(';');
    out.type = lower(trim(v.substr(0, semi)));
    if (semi == std::string_view::npos) return out;
    std::string_view rest = v.substr(semi + 1);
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    };
    while (i < rest.size()) {
        skipBlanks();
        // Empty segments such as ";;" are skipped.
        if (i < rest.size() && rest[i] == ';') {
            ++i;
            continue;
        }
        if (i == rest.size()) break;
        size_t nameEnd = rest.find_first_of("=;", i);
        if (nameEnd == std::string_view::npos || rest[nameEnd] == ';') return std::nullopt;
        std::string name = lower(trim(rest.substr(i, nameEnd - i)));
        if (name.empty()) return std::nullopt;
        i = nameEnd + 1;
        skipBlanks();
        std::string value;
        if (i < rest.size() && rest[i] == '"') {
            ++i;
            bool closed = false;
            while (i < rest.size()) {
                char c = rest[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash is dropped only before '"' or another backslash; before any other
                // byte it is kept along with that byte.
                if (c == '\\' && i < rest.size() && (rest[i] == '"' || rest[i] == '\\')) c = rest[i++];
                value.push_back(c);
            }
            if (!closed) return std::nullopt;
            skipBlanks();
            if (i < rest.size() && rest[i] != ';') return std::nullopt;
        } else {
            // An unquoted value runs to the next ';' or the end, trimmed, and may be empty.
            size_t end = rest.find(';', i);
            value = std::string(trim(rest.substr(i, end == std::string_view::npos ? end : end - i)));
            i = end == std::string_view::npos ? rest.size() : end;
        }
        out.params.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An extended parameter value `charset'language'percent-encoded` in UTF-8; nothing for
// a charset other than UTF-8 and ISO-8859-1 or a broken escape.
std::optional<std::string> decodeExtValue(std::string_view v) {
    // Both quotes are required; the language between them is read past and ignored.
    size_t q1 = v.find('\'');
    if (q1 == std::string_view::npos) return std::nullopt;
    size_t q2 = v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    const std::string charset = lower(v.substr(0, q1));
    const bool latin1 = charset == "iso-8859-1";
    if (charset != "utf-8" && !latin1) return std::nullopt;
    std::string bytes;
    for (size_t i = q2 + 1; i < v.size(); ++i) {
        if (v[i] != '%') {
            bytes.push_back(v[i]);
            continue;
        }
        // The escape needs v[i + 1] and v[i + 2], so a '%' within the last two bytes fails.
        if (i + 2 >= v.size()) return std::nullopt;
        int hi = hexDigit(v[i + 1]), lo = hexDigit(v[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (!latin1) return bytes;
    std::string utf8;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            utf8.push_back(static_cast<char>(c));
        } else {
            // Each byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9
            // (0x80 | 0x29).
            utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return utf8;
}

// Digits, ASCII letters and the listed punctuation, blank included.
bool isBoundaryChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

// The two throw different types, so a body that is too large can be told apart from a malformed
// one.
[[noreturn]] void malformed(std::string_view what) { throw core::Error("multipart: " + std::string(what)); }
[[noreturn]] void tooLarge(std::string what) { throw MultipartTooLargeError("multipart: " + what); }

// Reads errno, so it must be called right after the failing call, before anything else can change
// it.
std::string systemError(std::string_view what) {
    return "multipart: " + std::string(what) + ": " + core::osErrorText(errno);
}

// A file descriptor closed on destruction.
class Fd {
public:
    Fd() = default;
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Takes ownership of fd, first closing any descriptor held; an error from that close is
    // ignored.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes and reports a failed close, which may be the first sign of a full disk.
    void close() {
        // The descriptor is released before closing, so after a throw the destructor has nothing
        // left to close.
        int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0) throw core::Error(systemError("cannot write a temporary file"));
    }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Loops because write may take only part of the data, and retries a call interrupted by a signal.
void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw core::Error(systemError("cannot write a temporary file"));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

struct PartHead {
    std::string name;
    std::string fileName;  // empty: a field
    std::string contentType;
};

}  // namespace

// Parses one body into a form. The form is a member, so that a throw anywhere
// destroys it and with it the temporary files written so far.
class MultipartBuilder {
public:
    // Keeps references to the options and the source, so both must outlive the builder.
    MultipartBuilder(const MultipartOptions& options, std::string_view boundary, const BodySource& next)
        : options_(options), delimiter_("\r\n--" + std::string(boundary)), next_(next) {}

    MultipartForm run() {
        // A delimiter is a line of its own: CRLF, "--", the boundary. Starting the
        // buffer with a CRLF lets the first one, at the very start of the body, match
        // the same way; the preamble before it is skipped.
        buf_ = "\r\n";
        if (!copyToDelimiter(nullptr)) malformed("no boundary in the body");
        for (;;) {
            if (!ensure(2)) malformed("the body ended before the closing boundary");
            // Two dashes right after a delimiter mark the closing one; anything else must be
            // optional blanks, then CRLF, then the headers of a part.
            if (available().substr(0, 2) == "--") break;
            while (ensure(1) && (available()[0] == ' ' || available()[0] == '\t')) ++pos_;
            if (!ensure(2) || available().substr(0, 2) != "\r\n") malformed("boundary not followed by a line end");
            pos_ += 2;
            readPart();
        }
        // Read the epilogue too (it counts against the body limit): a body left unread
        // would cost the client its connection.
        pos_ = buf_.size();
        while (fill()) pos_ = buf_.size();
        // The move leaves the builder's form without a folder, so destroying the builder removes
        // none of the returned files.
        return std::move(form_);
    }

private:
    std::string_view available() const { return std::string_view(buf_).substr(pos_); }

    // Appends the next piece of the body; false at its end. The body limit is checked
    // at the byte where it is passed, so that the outcome of a body does not depend on
    // how it was cut into pieces.
    bool fill() {
        if (ended_) return false;
        // With a limit of 10: a 10-byte body reaches here with cutShort_ unset and next_() empty,
        // so it ends without error; a 12-byte piece was cut to 10 with cutShort_ set, so this
        // throws, and so would a further non-empty piece, however the 12 bytes were split.
        if (read_ == options_.maxBodyBytes && (cutShort_ || !next_().empty()))
            tooLarge("the body exceeds " + std::to_string(options_.maxBodyBytes) + " bytes");
        std::string_view piece = read_ == options_.maxBodyBytes ? std::string_view() : next_();
        if (piece.empty()) {
            ended_ = true;
            return false;
        }
        const uint64_t room = options_.maxBodyBytes - read_;
        if (piece.size() > room) {
            piece = piece.substr(0, static_cast<size_t>(room));
            cutShort_ = true;
        }
        // Consumed bytes are dropped before appending, so the buffer holds only unread data plus
        // the new piece.
        buf_.erase(0, pos_);
        pos_ = 0;
        buf_.append(piece);
        read_ += piece.size();
        return true;
    }

    // True once at least n unread bytes are buffered; false when the body ends first.
    bool ensure(size_t n) {
        while (available().size() < n) {
            if (!fill()) return false;
        }
        return true;
    }

    // Hands the bytes before the next delimiter to `sink` (null: drops them) and
    // consumes the delimiter; false when the body ends first.
    template <class Sink>
    bool copyToDelimiter(Sink* sink) {
        for (;;) {
            std::string_view a = available();
            size_t at = a.find(delimiter_);
            if (at != std::string_view::npos) {
                if (sink && at > 0) (*sink)(a.substr(0, at));
                pos_ += at + delimiter_.size();
                return true;
            }
            // Keep a tail that may be the start of a delimiter split across pieces.
            size_t keepFrom = a.size() > delimiter_.size() ? a.size() - delimiter_.size() + 1 : 0;
            size_t cr = a.find('\r', keepFrom);
            size_t safe = cr == std::string_view::npos ? a.size() : cr;
            if (sink && safe > 0) (*sink)(a.substr(0, safe));
            pos_ += safe;
            if (!fill()) return false;
        }
    }
    // Gives the template a sink that discards, so the preamble is scanned the same way as part
    // data.
    bool copyToDelimiter(std::nullptr_t) {
        struct Drop {
            void operator()(std::string_view) const {}
        } drop;
        return copyToDelimiter(&drop);
    }

    PartHead readHead() {
        std::vector<std::pair<std::string, std::string>> headers;
        // used counts header bytes, line ends included, against kMaxPartHeaderBytes, checked both
        // while a line is still incomplete and after each complete line.
        size_t used = 0;
        for (;;) {
            size_t eol;
            while ((eol = available().find("\r\n")) == std::string_view::npos) {
                if (used + available().size() > kMaxPartHeaderBytes) tooLarge(headerTooLarge());
                if (!fill()) malformed("the body ended in the headers of a part");
            }
            used += eol + 2;
            if (used > kMaxPartHeaderBytes) tooLarge(headerTooLarge());
            std::string_view line = available().substr(0, eol);
            pos_ += eol + 2;
            // An empty line ends the headers.
            if (line.empty()) break;
            // The line ends at the first CRLF, so any CR or LF still in it stands alone.
            if (line.find_first_of("\r\n") != std::string_view::npos) malformed("bare CR or LF in a part header");
            if (line[0] == ' ' || line[0] == '\t') {  // a folded continuation line
                if (headers.empty()) malformed("part headers start with a continuation line");
                headers.back().second.append(" ").append(trim(line));
                continue;
            }
            size_t colon = line.find(':');
            if (colon == std::string_view::npos || trim(line.substr(0, colon)).empty())
                malformed("part header without a name");
            headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
        auto header = [&](std::string_view name) -> const std::string* {
            for (const auto& [n, v] : headers) {
                if (equalsIgnoreCase(n, name)) return &v;
            }
            return nullptr;
        };
        PartHead head;
        const std::string* disposition = header("Content-Disposition");
        if (!disposition) malformed("part without Content-Disposition");
        auto d = parseHeaderValue(*disposition);
        if (!d) malformed("malformed Content-Disposition of a part");
        const std::string* name = d->param("name");
        if (d->type != "form-data" || !name) malformed("part is not a form-data field with a name");
        head.name = *name;
        std::optional<std::string> fileName;
        // filename* is preferred; when it cannot be decoded, the plain filename is used.
        if (const std::string* ext = d->param("filename*")) fileName = decodeExtValue(*ext);
        if (!fileName) {
            if (const std::string* plain = d->param("filename")) fileName = *plain;
        }
        head.fileName = fileName.value_or("");
        const std::string* type = header("Content-Type");
        // A file part without Content-Type gets application/octet-stream; a field without one gets
        // an empty type.
        head.contentType = type ? *type : head.fileName.empty() ? "" : "application/octet-stream";
        return head;
    }

    std::string headerTooLarge() const {
        return "the headers of a part exceed " + std::to_string(kMaxPartHeaderBytes) + " bytes";
    }

    void readPart() {
        PartHead head = readHead();
        // Parts are counted after their headers are read, so the part that passes maxParts has had
        // its headers parsed first.
        if (++parts_ > options_.maxParts) tooLarge("more than " + std::to_string(options_.maxParts) + " parts");
        bool found;
        if (head.fileName.empty()) {
            // Field names and values count against the memory limit; charge may move files to disk
            // to make room, but never a field.
            charge(head.name.size());
            auto& values = form_.fields_[head.name];
            values.emplace_back();
            std::string& value = values.back();
            auto sink = [&](std::string_view data) {
                charge(data.size());
                value.append(data);
            };
            found = copyToDelimiter(&sink);
        } else {
            // A file's name, file name and type are charged here; its data is counted by
            // appendToFile instead.
            charge(head.name.size() + head.fileName.size() + head.contentType.size());
            form_.files_.push_back(MultipartFile{std::move(head.name), std::move(head.fileName),
                                                 std::move(head.contentType), std::string(), 0});
            auto sink = [this](std::string_view data) { appendToFile(form_.files_.back(), data); };
            found = copyToDelimiter(&sink);
            // Does nothing unless appendToFile moved this file to disk; closing here reports a
            // failed close before the next part begins.
            fileFd_.close();
        }
        if (!found) malformed("the body ended before the closing boundary");
    }

    // Counts `n` more bytes held in memory, spilling files held in memory to disk
    // (the largest first) when that makes room.
    void charge(uint64_t n) {
        // Example: limit 100, 90 held, n 20, files of 50 and 30 in memory: the 50-byte file is
        // written out, leaving 40, and 40 + 20 fits, so the 30-byte one stays. Only files in
        // memory with data are candidates.
        if (form_.memoryBytes_ + n > options_.memoryBytes) {
            std::vector<MultipartFile*> inMemory;
            for (auto& f : form_.files_) {
                if (std::holds_alternative<std::string>(f.content) && f.size > 0) inMemory.push_back(&f);
            }
            std::sort(inMemory.begin(), inMemory.end(),
                      [](const MultipartFile* a, const MultipartFile* b) { return a->size > b->size; });
            for (MultipartFile* f : inMemory) {
                if (form_.memoryBytes_ + n <= options_.memoryBytes) break;
                Fd fd;
                std::filesystem::path path = createTempFile(fd);
                writeAll(fd.get(), std::get<std::string>(f->content));
                fd.close();
                // The file's bytes leave the count once on disk, and its content becomes the path.
                form_.memoryBytes_ -= f->size;
                f->content = std::move(path);
            }
            if (form_.memoryBytes_ + n > options_.memoryBytes)
                tooLarge("the form's fields exceed " + std::to_string(options_.memoryBytes) + " bytes");
        }
        form_.memoryBytes_ += n;
    }

    void appendToFile(MultipartFile& f, std::string_view data) {
        // maxFileBytes bounds each file's total, since f.size counts bytes in memory and on disk
        // alike.
        if (f.size + data.size() > options_.maxFileBytes)
            tooLarge("the file of field \"" + f.field + "\" exceeds " + std::to_string(options_.maxFileBytes) +
                     " bytes");
        f.size += data.size();
        // fileFd_ is open only when this file has already gone to disk.
        if (fileFd_.open()) {
            writeAll(fileFd_.get(), data);
            return;
        }
        auto& bytes = std::get<std::string>(f.content);
        if (form_.memoryBytes_ + data.size() <= options_.memoryBytes) {
            bytes.append(data);
            form_.memoryBytes_ += data.size();
            return;
        }
        // Past the memory limit the file moves to disk: the bytes so far and the new data are
        // written, and fileFd_ stays open for the rest of the part.
        std::filesystem::path path = createTempFile(fileFd_);
        writeAll(fileFd_.get(), bytes);
        writeAll(fileFd_.get(), data);
        form_.memoryBytes_ -= bytes.size();
        f.content = std::move(path);
    }

    // A new file in the form's private folder, made on first use. The names are the
    // reader's own; nothing the client sent goes into a path.
    std::filesystem::path createTempFile(Fd& fd) {
        // The folder is made once per form, under tempRoot, else the system's temporary folder,
        // else /tmp.
        if (form_.tempDir_.empty()) {
            std::filesystem::path root = options_.tempRoot;
            if (root.empty()) {
                std::error_code ec;
                root = std::filesystem::temp_directory_path(ec);
                if (ec) root = "/tmp";
            }
            std::string pattern = (root / "lumo-upload-XXXXXX").string();
            // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder.
            if (::mkdtemp(pattern.data()) == nullptr)
                throw core::Error(systemError("cannot create a temporary folder"));
            form_.tempDir_ = pattern;
        }
        std::filesystem::path path = form_.tempDir_ / ("file-" + std::to_string(++tempFiles_));
        // O_EXCL makes the open fail rather than reuse an existing file; mode 0600 limits it to
        // the owner.
        int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (raw < 0) throw core::Error(systemError("cannot create a temporary file"));
        // Ownership passes to fd, which closes it on a throw or on destruction.
        fd.reset(raw);
        return path;
    }

    const MultipartOptions& options_;
    const std::string delimiter_;
    const BodySource& next_;
    // Unread body bytes start at pos_; bytes before it are consumed and dropped by the next fill.
    std::string buf_;
    size_t pos_ = 0;
    uint64_t read_ = 0;      // body bytes taken from the source
    bool cutShort_ = false;  // a piece was cut at the body limit
    bool ended_ = false;
    uint64_t parts_ = 0;
    // Numbers the temporary files file-1, file-2 and so on within the form's folder.
    uint64_t tempFiles_ = 0;
    MultipartForm form_;
    Fd fileFd_;  // the file part being written to disk; declared after the form, so closed first
};

// tempDir_ is exchanged so the moved-from form no longer owns the folder and its destructor
// removes nothing.
MultipartForm::MultipartForm(MultipartForm&& other) noexcept
    : fields_(std::move(other.fields_)),
      files_(std::move(other.files_)),
      tempDir_(std::exchange(other.tempDir_, {})),
      memoryBytes_(std::exchange(other.memoryBytes_, 0)) {}

// The target's own folder and files are removed before it takes over the other's.
MultipartForm& MultipartForm::operator=(MultipartForm&& other) noexcept {
    if (this != &other) {
        removeTempDir();
        fields_ = std::move(other.fields_);
        files_ = std::move(other.files_);
        tempDir_ = std::exchange(other.tempDir_, {});
        memoryBytes_ = std::exchange(other.memoryBytes_, 0);
    }
    return *this;
}

MultipartForm::~MultipartForm() { removeTempDir(); }

// Removes the folder with every temporary file in it; errors are ignored, so this never throws.
void MultipartForm::removeTempDir() noexcept {
    if (tempDir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(tempDir_, ec);
    tempDir_.clear();
}

// The first value sent for the field; null when the field is absent.
const std::string* MultipartForm::value(std::string_view name) const {
    auto it = fields_.find(std::string(name));
    return it == fields_.end() || it->second.empty() ? nullptr : &it->second.front();
}

std::string multipartBoundary(std::string_view contentType) {
    auto v = parseHeaderValue(contentType);
    if (!v) malformed("the request's Content-Type is malformed");
    if (v->type != "multipart/form-data") malformed("the request's Content-Type is not multipart/form-data");
    const std::string* boundary = v->param("boundary");
    if (!boundary) malformed("the request's Content-Type has no boundary");
    const std::string& b = *boundary;
    // A boundary must be 1 to 70 allowed bytes and must not end in a blank.
    if (b.empty() || b.size() > 70 || b.back() == ' ' || !std::all_of(b.begin(), b.end(), isBoundaryChar))
        malformed("the request's Content-Type has an invalid boundary");
    return b;
}

MultipartForm MultipartReader::read(const Request& req) const {
    auto contentType = req.header("Content-Type");
    if (!contentType) malformed("the request has no Content-Type");
    // A streaming route's reader is pulled piece by piece; anything next() throws passes out of
    // read unchanged.
    if (req.bodyReader) {
        BodyReader& reader = *req.bodyReader;
        return read(*contentType, BodySource([&reader] { return reader.next(); }));
    }
    return read(*contentType, std::string_view(req.body));
}

MultipartForm MultipartReader::read(std::string_view contentType, const BodySource& next) const {
    const std::string boundary = multipartBoundary(contentType);
    return MultipartBuilder(options_, boundary, next).run();
}

// offset is captured by reference and advanced on each call; once it reaches the end, substr gives
// an empty view, which ends the body. The lambda and body live until read returns.
MultipartForm MultipartReader::read(std::string_view contentType, std::string_view body) const {
    size_t offset = 0;
    return read(contentType, BodySource([&]() {
                    std::string_view piece = body.substr(offset, std::min(kSliceBytes, body.size() - offset));
                    offset += piece.size();
                    return piece;
                }));
}

}  // namespace lumo::http
