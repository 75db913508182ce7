#pragma once
// REST calls: a page's process that calls an outside HTTP service, with a URL, query
// parameters, headers and a body built from session values, and an answer that is
// either run through a statement or picked apart with JMESPath into session values.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jmespath/json.hpp"
#include "process/key_value.hpp"
#include "process/process.hpp"

namespace lumo::process {

struct restProc final : Process {
    std::string id;
    std::string name;
    std::string url;
    std::string method;
    std::optional<std::string> headers;      // JSON lists of KeyValueType
    std::optional<std::string> queryPars;
    std::string payloadType;                 // "SQL", "STATIC", "FORM_ENCODED"; else no body
    std::optional<std::string> payloadPars;
    std::string payloadCode;
    std::vector<std::string> payloadInput;
    std::string respType;                    // "SQL", "VALUES"; else the answer is not read
    std::optional<std::string> respPars;
    std::string respCode;
    std::optional<std::string> respInput;
    std::vector<std::string> respOutput;
    bool commit = false;
    bool acceptModal = false;
    std::string successMsg;
    std::optional<std::string> errorMsg;
    int64_t sequence = 0;
    std::optional<int64_t> sourceID;
    condition::Condition cond;
    std::optional<int64_t> authID;
    std::vector<std::string> modalRetItems;

    int64_t getSequence() const override { return sequence; }
    std::optional<ProcResult> perform(RequestContext& ctx) override;
};

// The URL with `params` added to its query: existing parameters stay, a key may have
// several values, and the query is written back with keys sorted and each part
// query-escaped. Throws core::Error when the URL cannot be read.
std::string addQueryParams(const std::string& url, const std::vector<KeyValueType>& params,
                           const utils::TextMap& values);
// Checks that the URL can be read (absolute, with a scheme and a host).
void checkUrl(const std::string& url);

// The entries as form fields (keys sorted, query-escaped).
std::string formBody(const std::vector<KeyValueType>& fields, const utils::TextMap& values);

// The entries as request headers: names in canonical form, values by the entry's type.
std::vector<std::pair<std::string, std::string>> headerLines(const std::vector<KeyValueType>& entries,
                                                             const utils::TextMap& values);

// The text a response value becomes: a string unchanged, a number with two decimals
// ("7.00"), a boolean "true"/"false", anything else its compact JSON ("null" for a
// missing value). Throws the evaluator's error. The expression is compiled on every
// call: that costs a few microseconds against the hundreds of the HTTP exchange, so no
// cache is kept.
std::string getJMESvalue(const jmespath::Json& document, std::string_view expression);

}  // namespace lumo::process
