/*
 * Sends one HTTP call with libcurl's multi interface so that a cancel token or a deadline can stop
 * it between polls. Method and headers are checked first, and libcurl's own Content-Type and
 * Expect headers are suppressed. The Transfer record is shared with two callbacks: onHeader keeps
 * the last status line, and onBody collects the body up to the size limit or aborts early for a
 * non-200 answer whose body is not wanted. When the loop ends, the transfer's result becomes a
 * size, timeout or failure error, or an Answer; wrapper structs free every libcurl resource on
 * every exit, throws included.
 */
#include "webclient/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "core/error.hpp"

namespace lumo::webclient {

namespace {

// libcurl's global setup must run once per process; if it throws, call_once leaves the flag unset
// and the next call tries again.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw core::Error("HTTP client: initialisation failed");
    });
}

// OR-ing with 0x20 folds ASCII capitals onto lower case ('A' 0x41 becomes 'a' 0x61), so one range
// test covers both cases; bytes of 0x80 and above never land in 'a'..'z'.
bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

// An empty string is no token, so an empty method or header name is refused.
bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

// A header value may hold any visible character, blanks and tabs; line breaks would
// start a header of their own.
bool isFieldValue(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The bit fold is exact only for letters; names reach this only after isToken has accepted them.
bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

// Reason phrases for servers that send none (HTTP/2 and later have no reason phrase).
const char* reasonPhrase(long status) {
    // Statuses not listed give "", and the caller then shows the bare number.
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

// 30000 ms gives "30 s"; 1500 ms gives "1500 ms".
std::string durationText(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

// readBody false accepts body chunks and drops them; anyStatus keeps the body of answers other
// than 200; tooLarge and notOk tell send why the transfer stopped.
struct Transfer {
    CURL* easy = nullptr;
    bool readBody = true;
    bool anyStatus = false;
    size_t maxBody = 0;
    std::string body;
    std::string statusLine;
    bool tooLarge = false;
    bool notOk = false;
};

// Returning a count other than n makes libcurl abort with CURLE_WRITE_ERROR; for an empty chunk 1
// is returned, because 0 would equal n.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && !t->anyStatus) {
        // Only the status of such an answer is used: stop reading it.
        t->notOk = true;
        return n == 0 ? 1 : 0;
    }
    if (!t->readBody) return n;
    // Subtracting instead of adding cannot overflow, since the body never exceeds maxBody: with
    // maxBody 10 and 8 bytes held, a 3-byte chunk exceeds the 2 left and stops the transfer.
    if (n > t->maxBody - t->body.size()) {
        t->tooLarge = true;
        return n == 0 ? 1 : 0;
    }
    t->body.append(data, n);
    return n;
}

// "HTTP/1.1 404 Not Found\r\n" is stored as "404 Not Found"; a line of "HTTP/2 200 " is stored as
// "200".
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    // Every answer (an interim 100, each redirect, the final one) begins with its own
    // status line; the last one read is the one that counts.
    if (line.starts_with("HTTP/")) {
        auto space = line.find(' ');
        std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) {
            rest.remove_suffix(1);
        }
        t->statusLine = std::string(rest);
    }
    return n;
}

struct EasyHandle {
    CURL* h = curl_easy_init();
    ~EasyHandle() {
        if (h) curl_easy_cleanup(h);
    }
};
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    // On failure curl_slist_append returns null and leaves the old list intact, so the list is
    // replaced only on success and the destructor still frees every entry.
    void add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) throw core::Error("HTTP client: out of memory");
        list = next;
    }
};
struct MultiHandle {
    CURLM* m = curl_multi_init();
    CURL* attached = nullptr;
    ~MultiHandle() {
        if (attached) curl_multi_remove_handle(m, attached);
        if (m) curl_multi_cleanup(m);
    }
};

template <class T>
void setopt(CURL* h, CURLoption opt, T value) {
    if (CURLcode rc = curl_easy_setopt(h, opt, value); rc != CURLE_OK) {
        throw core::Error(std::string("HTTP client: ") + curl_easy_strerror(rc));
    }
}

}  // namespace

// "content-type" becomes "Content-Type" and "X-API-KEY" becomes "X-Api-Key": each letter after a
// hyphen or at the start is upper case, all others lower case. A non-token key is returned
// unchanged.
std::string canonicalHeaderKey(std::string_view key) {
    if (!isToken(key)) return std::string(key);
    std::string out(key);
    bool upper = true;
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        upper = c == '-';
    }
    return out;
}

Answer send(const Call& call, const Limits& limits, const CallStop& stop) {
    globalInit();
    // An empty method means GET.
    const std::string method = call.method.empty() ? "GET" : call.method;
    if (!isToken(method)) throw core::Error("invalid HTTP method \"" + method + "\"");

    EasyHandle easy;
    if (!easy.h) throw core::Error("HTTP client: out of memory");
    Transfer t;
    t.easy = easy.h;
    t.readBody = call.readBody;
    t.anyStatus = call.bodyOfAnyStatus;
    t.maxBody = limits.maxResponseBytes;
    // libcurl writes its detailed error text here during the transfer, so the buffer must outlive
    // it.
    char errorText[CURL_ERROR_SIZE] = {0};

    HeaderList headers;
    bool hasContentType = false;
    for (const auto& [name, value] : call.headers) {
        if (!isToken(name)) throw core::Error("invalid header field name \"" + name + "\"");
        if (!isFieldValue(value)) throw core::Error("invalid header field value for \"" + name + "\"");
        if (sameNameIgnoringCase(name, "Content-Type")) hasContentType = true;
        // "Name;" is how libcurl is told to send a header with an empty value.
        headers.add(value.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl would otherwise label every body as a form and announce large ones with
    // "Expect: 100-continue"; the service gets exactly the headers configured.
    if (!hasContentType) headers.add("Content-Type:");
    headers.add("Expect:");

    setopt(easy.h, CURLOPT_URL, call.url.c_str());
    // Stops libcurl from using signals, which are not suited to a multithreaded process.
    setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
    // Both the first URL and every redirect target are limited to HTTP and HTTPS.
    setopt(easy.h, CURLOPT_PROTOCOLS_STR, "http,https");
    setopt(easy.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    setopt(easy.h, CURLOPT_FOLLOWLOCATION, 1L);
    setopt(easy.h, CURLOPT_MAXREDIRS, 10L);
    // The limit covers the whole transfer, redirects included; libcurl treats 0 as no limit.
    setopt(easy.h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
    setopt(easy.h, CURLOPT_ERRORBUFFER, errorText);
    setopt(easy.h, CURLOPT_WRITEFUNCTION, onBody);
    setopt(easy.h, CURLOPT_WRITEDATA, &t);
    setopt(easy.h, CURLOPT_HEADERFUNCTION, onHeader);
    setopt(easy.h, CURLOPT_HEADERDATA, &t);
    setopt(easy.h, CURLOPT_HTTPHEADER, headers.list);

    // The standard methods through their own options, so that a redirect of a POST is
    // followed the way browsers do; any other method is sent by name.
    if (method == "HEAD") {
        setopt(easy.h, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        setopt(easy.h, CURLOPT_POST, 1L);
    } else if (method != "GET" || call.body) {
        setopt(easy.h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // libcurl does not copy the fields, so call.body must stay alive until the transfer ends,
    // which holds while send runs.
    if (call.body && method != "HEAD") {
        setopt(easy.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
        setopt(easy.h, CURLOPT_POSTFIELDS, call.body->data());
    } else if (method == "POST") {
        setopt(easy.h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        setopt(easy.h, CURLOPT_POSTFIELDS, "");
    }

    // Declared after easy, so it is destroyed first and detaches the easy handle before either is
    // cleaned up.
    MultiHandle multi;
    if (!multi.m) throw core::Error("HTTP client: out of memory");
    if (curl_multi_add_handle(multi.m, easy.h) != CURLM_OK) throw core::Error("HTTP client: cannot start the call");
    multi.attached = easy.h;
    // Wakes the wait below at once when the request is cancelled; dropped before the
    // multi handle goes.
    core::CancelToken::Registration wake;
    if (stop.token) {
        CURLM* m = multi.m;
        wake = stop.token->onCancel([m] { curl_multi_wakeup(m); });
    }

    int running = 1;
    while (true) {
        if (CURLMcode mc = curl_multi_perform(multi.m, &running); mc != CURLM_OK) {
            throw core::Error(call.label + " failed: " + curl_multi_strerror(mc));
        }
        if (running == 0) break;
        if (stop.token && stop.token->cancelled()) throw core::Error(call.label + " cancelled: request cancelled");
        // With 250.7 ms left, the cast gives 250 and the wait is 251 ms, so the poll does not wake
        // just short of the deadline; below 1 ms left the cast gives 0 and the call is cancelled.
        int waitMs = 1000;
        if (stop.deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*stop.deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0) throw core::Error(call.label + " cancelled: request deadline exceeded");
            waitMs = static_cast<int>(std::min<long long>(waitMs, left.count() + 1));
        }
        if (CURLMcode mc = curl_multi_poll(multi.m, nullptr, 0, waitMs, nullptr); mc != CURLM_OK) {
            throw core::Error(call.label + " failed: " + curl_multi_strerror(mc));
        }
    }
    wake.reset();

    CURLcode result = CURLE_OK;
    int queued = 0;
    // Every queued message is read, but only the DONE message of this handle sets the result.
    while (CURLMsg* msg = curl_multi_info_read(multi.m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy.h) result = msg->data.result;
    }

    if (result == CURLE_WRITE_ERROR && t.tooLarge) {
        throw core::Error(call.label + ": the answer is larger than " + std::to_string(limits.maxResponseBytes) +
                          " bytes");
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
        throw core::Error(call.label + ": no complete answer within " + durationText(limits.timeout));
    }
    // A write error caused by a non-200 status is no failure: the status is answered with no body.
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && t.notOk)) {
        std::string reason = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(result);
        throw core::Error(call.label + " failed: " + reason);
    }

    Answer answer;
    curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.statusText = t.statusLine;
    // A status line with no reason phrase, as under HTTP/2, becomes the number plus the standard
    // phrase, for example "200" becomes "200 OK".
    if (answer.statusText.empty() || answer.statusText.find(' ') == std::string::npos) {
        // No reason phrase from the server: the standard one.
        answer.statusText = std::to_string(answer.status);
        if (const char* reason = reasonPhrase(answer.status); *reason) answer.statusText += std::string(" ") + reason;
    }
    // Without bodyOfAnyStatus only a 200 answer carries its body.
    if (answer.status == 200 || call.bodyOfAnyStatus) answer.body = std::move(t.body);
    return answer;
}

}  // namespace lumo::webclient
