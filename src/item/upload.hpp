#pragma once
// Files uploaded with a page submission, stored in a temporary table of the data
// sources their fields name, so that the page's processes can read them.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "request/request_context.hpp"

namespace lumo::item {

using request::RequestContext;

// One file part of a multipart submission.
struct UploadedFile {
    std::string field;        // form-field name as sent
    std::string fileName;     // as the browser named it
    std::string contentType;  // the part's Content-Type
    // The bytes, held in memory, or the temporary file the reader spilled them to.
    std::variant<std::string, std::filesystem::path> content;
};

// Stores the files of `pageId`'s submission. Every field must be an upload item of the
// page (an item of that name with data sources in upload_sources), and its name must
// be one a request may set; otherwise nothing is stored and the submission is
// refused. Each data source an item names receives the item's files; afterwards the
// item's session value holds the stored names of its files joined with ":", in upload
// order (with several data sources, the names of the last one). Stored names have the
// form "<number>_<file name>" and are unique within the table.
void UploadFiles(RequestContext& ctx, const std::string& pageId, const std::vector<UploadedFile>& files);

// The statements of a dialect's upload table.
struct UploadStatements {
    std::string create;  // creates the table when missing; empty when it must exist
    std::string exists;  // counts the rows of a stored name
    std::string insert;  // stored name, file name, MIME type, content
};
// Throws "unsupported dialect: …" for a text that is no dialect.
UploadStatements uploadStatements(std::string_view dialect);

// "<number>_<file name>" with blanks and colons replaced by "_" (":" separates the
// names in the session value).
std::string storedName(int number, std::string_view fileName);

}  // namespace lumo::item
