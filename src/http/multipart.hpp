#pragma once
// The multipart/form-data reader of page submissions.
//
// The body is read piece by piece and never held whole: field values and small files
// stay in memory, and once the form's in-memory bytes would pass a bound, files go to
// temporary files in a private folder that the form removes when it ends. Every size
// the client chooses is bounded: the whole body, each file, the bytes in memory, the
// number of parts and the header block of a part.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "http/message.hpp"

namespace lumo::http {

// A multipart body passed one of the reader's limits (answered 413).
class MultipartTooLargeError : public core::TooLargeError {
public:
    using core::TooLargeError::TooLargeError;
    LUMO_ERROR_CLONE(MultipartTooLargeError)
};

struct MultipartOptions {
    uint64_t maxBodyBytes = 1ull << 30;     // the whole body, preamble and part headers included
    uint64_t maxFileBytes = 256ull << 20;   // the content of one file
    // Field values, names and the files not spilled to disk, together. A field never
    // spills, so this also bounds the fields of a form.
    uint64_t memoryBytes = 32ull << 20;
    uint64_t maxParts = 10000;              // fields and files together
    // Where the temporary folder is made; empty: the system's temporary folder.
    std::filesystem::path tempRoot;
};

// The header block of one part is refused beyond this many bytes; browsers send a
// few hundred.
inline constexpr size_t kMaxPartHeaderBytes = 16 << 10;

// One file of a form, in the shape the upload step takes.
struct MultipartFile {
    std::string field;        // form-field name
    std::string fileName;     // as the client named it; never empty
    std::string contentType;  // the part's Content-Type; application/octet-stream when absent
    // The bytes in memory, or the temporary file holding them (owned by the form).
    std::variant<std::string, std::filesystem::path> content;
    uint64_t size = 0;
};

class MultipartForm {
public:
    MultipartForm() = default;
    MultipartForm(MultipartForm&& other) noexcept;
    MultipartForm& operator=(MultipartForm&& other) noexcept;
    MultipartForm(const MultipartForm&) = delete;
    MultipartForm& operator=(const MultipartForm&) = delete;
    // Removes the temporary files.
    ~MultipartForm();

    // Field name → its values in the order sent. A part with an empty file name (a
    // file input left empty) is a field with that part's content as value.
    const std::map<std::string, std::vector<std::string>>& fields() const { return fields_; }
    // The first value of a field, or null.
    const std::string* value(std::string_view name) const;
    // Files in the order sent. Temporary paths stay valid while the form lives.
    const std::vector<MultipartFile>& files() const { return files_; }
    std::vector<MultipartFile>& files() { return files_; }

    // The folder of the temporary files; empty while nothing was spilled.
    const std::filesystem::path& tempDir() const { return tempDir_; }
    // Bytes counted against MultipartOptions::memoryBytes.
    uint64_t memoryBytes() const { return memoryBytes_; }

private:
    friend class MultipartBuilder;
    void removeTempDir() noexcept;

    std::map<std::string, std::vector<std::string>> fields_;
    std::vector<MultipartFile> files_;
    std::filesystem::path tempDir_;
    uint64_t memoryBytes_ = 0;
};

// The next piece of a body, valid until the next call; empty at the end.
using BodySource = std::function<std::string_view()>;

class MultipartReader {
public:
    explicit MultipartReader(MultipartOptions options = {}) : options_(std::move(options)) {}

    // Reads the body of `req`: from its body reader on a streaming route, else from
    // `req.body`. Throws MultipartTooLargeError past a limit and core::Error when the
    // request is not multipart/form-data or the body is malformed; the reader's own
    // errors (a client gone away) pass through. Nothing is left on disk after a throw.
    MultipartForm read(const Request& req) const;
    // The same for a Content-Type value and a body given in pieces or whole.
    MultipartForm read(std::string_view contentType, const BodySource& next) const;
    MultipartForm read(std::string_view contentType, std::string_view body) const;

    const MultipartOptions& options() const { return options_; }

private:
    MultipartOptions options_;
};

// The boundary of a multipart/form-data Content-Type value; throws core::Error for
// another media type or a missing or invalid boundary.
std::string multipartBoundary(std::string_view contentType);

}  // namespace lumo::http
