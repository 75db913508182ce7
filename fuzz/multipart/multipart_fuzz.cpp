// The multipart reader on arbitrary input.
//
// Input: one byte choosing the size of the pieces the body arrives in, then the
// request's Content-Type up to the first line feed, then the body. Small limits make
// the reader spill files and refuse bodies often. Properties besides "no crash":
// - the form reads the same (or fails with the same text) whether the body comes in
//   small pieces or whole;
// - the bytes held in memory stay within the bound, files within theirs;
// - a spilled file lies in the form's folder and holds what the form says;
// - once the form ends, or the read failed, no temporary file is left.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "http/multipart.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumo;

void require(bool ok) {
    if (!ok) std::abort();
}

// Never destroyed, so that the exit handler that removes it can still read it.
const fs::path& tempRoot() {
    static const fs::path* root = [] {
        std::string pattern = (fs::temp_directory_path() / "multipart-fuzz-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr);
        return new fs::path(pattern);
    }();
    static const bool removedAtExit = std::atexit([] { fs::remove_all(*root); }) == 0;
    (void)removedAtExit;
    return *root;
}

http::MultipartOptions options() {
    http::MultipartOptions o;
    o.maxBodyBytes = 4096;
    o.maxFileBytes = 300;
    o.memoryBytes = 96;
    o.maxParts = 8;
    o.tempRoot = tempRoot();
    return o;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a read gave: the error text, or the form's content flattened into one text.
struct Outcome {
    std::optional<std::string> error;
    std::string content;
    bool operator==(const Outcome&) const = default;
};

std::string framed(std::string_view s) { return std::to_string(s.size()) + ":" + std::string(s); }

Outcome readWith(std::string_view contentType, std::string_view body, size_t pieceSize) {
    const http::MultipartOptions o = options();
    Outcome out;
    try {
        size_t offset = 0;
        http::MultipartForm form = http::MultipartReader(o).read(contentType, http::BodySource([&] {
            std::string_view piece = body.substr(offset, pieceSize);
            offset += piece.size();
            return piece;
        }));
        uint64_t inMemory = 0;
        for (const auto& [name, values] : form.fields()) {
            for (const auto& v : values) {
                inMemory += name.size() + v.size();
                out.content += "F" + framed(name) + framed(v);
            }
        }
        require(form.files().size() <= o.maxParts);
        for (const auto& f : form.files()) {
            require(!f.fileName.empty() && f.size <= o.maxFileBytes);
            inMemory += f.field.size() + f.fileName.size() + f.contentType.size();
            std::string bytes;
            if (const auto* mem = std::get_if<std::string>(&f.content)) {
                inMemory += mem->size();
                bytes = *mem;
            } else {
                const fs::path& p = std::get<fs::path>(f.content);
                require(!form.tempDir().empty() && p.parent_path() == form.tempDir());
                bytes = slurp(p);
            }
            require(bytes.size() == f.size);
            out.content += "P" + framed(f.field) + framed(f.fileName) + framed(f.contentType) + framed(bytes);
        }
        require(inMemory <= o.memoryBytes && inMemory == form.memoryBytes());
    } catch (const core::Error& e) {
        out.error = e.what();
    }
    require(fs::is_empty(tempRoot()));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t pieceSize = 1 + data[0] % 16;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t eol = in.find('\n');
    std::string_view contentType = in.substr(0, eol);
    std::string_view body = eol == std::string_view::npos ? std::string_view() : in.substr(eol + 1);
    Outcome small = readWith(contentType, body, pieceSize);
    Outcome whole = readWith(contentType, body, body.size() + 1);
    require(small == whole);
    return 0;
}
