/*
 * Wraps one libcurl easy handle for GET requests whose bodies are capped in size. The constructor
 * fixes the options that every request shares, and get sets the URL and the per-request buffers.
 * The write callback on_body checks the status and the size as bytes arrive and leaves flags in a
 * Transfer, which get turns into errors once the transfer ends.
 */
#include "rules/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "lib/error.hpp"

namespace tessaline {
namespace {

constexpr const char* root_certificates[] = {
#include "root_certificates.inc"
};

// curl_global_init must run before the first handle is made, and call_once keeps it to a single
// run even when clients are built on several threads.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the write callback learnt about the response while reading it.
struct Transfer {
    CURL* curl = nullptr;
    size_t limit = 0;
    std::string body;
    bool checked = false;
    long bad_status = 0;
    bool too_large = false;
};

// Returning fewer bytes than it was given makes libcurl abort the transfer. That is how a bad
// status or an oversized body ends it early, with the reason left in the Transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (!t->checked) {
        t->checked = true;
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            t->bad_status = status;
            return 0;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0 && static_cast<uint64_t>(length) > t->limit) {
            t->too_large = true;
            return 0;
        }
        if (length > 0) t->body.reserve(static_cast<size_t>(length));
    }
    // The cap holds for bodies without a length too: reading stops at the first byte over it.
    if (n > t->limit - t->body.size()) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

}  // namespace

const std::string& built_in_root_certificates() {
    static const std::string pem = [] {
        std::string all;
        for (const char* c : root_certificates) all += c;
        return all;
    }();
    return pem;
}

struct HttpClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

HttpClient::HttpClient(HttpClientOptions options) : m_options(std::move(options)), m_handle(std::make_unique<Handle>()) {
    init_curl_once();
    m_handle->curl = curl_easy_init();
    if (!m_handle->curl) throw Error("cannot create an HTTP client");
    CURL* c = m_handle->curl;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, m_options.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.timeout.count()));
    // Trust only the built-in roots: no store of the machine is consulted.
    curl_blob roots{};
    roots.data = const_cast<char*>(built_in_root_certificates().data());
    roots.len = built_in_root_certificates().size();
    // With NOCOPY, libcurl reads the bytes in place, so they must outlive the handle; the
    // function-static string does.
    roots.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
}

HttpClient::~HttpClient() = default;

std::string HttpClient::get(const std::string& url, size_t limit) {
    CURL* c = m_handle->curl;
    Transfer t;
    t.curl = c;
    t.limit = limit;
    // The buffer is zero-filled, so if it is still empty after the transfer, libcurl gave no
    // detail and curl_easy_strerror is used instead.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc = curl_easy_perform(c);
    // Both pointers refer to locals of this call, and clearing them keeps the reused handle from
    // holding them after it returns.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
    // The callback's flags are checked before the return code because its early stop shows up
    // there only as a generic write error.
    if (t.bad_status) throw Error(fmt::format("http status: {}", t.bad_status));
    if (t.too_large) throw Error(fmt::format("the response body is larger than request limit: {}", limit));
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    switch (rc) {
        case CURLE_OK: break;
        case CURLE_OPERATION_TIMEDOUT: throw Error(fmt::format("timeout: {}", detail));
        case CURLE_TOO_MANY_REDIRECTS: throw Error("too many redirects");
        default: throw Error(detail);
    }
    // The callback never runs for an empty body, so the status is checked again here.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) throw Error(fmt::format("http status: {}", status));
    return std::move(t.body);
}

std::string fetch_limited(HttpClient& client, const std::string& url, size_t limit) {
    try {
        return client.get(url, limit);
    } catch (const Error& e) {
        throw Error(fmt::format("GET {}: {}", url, e.what()));
    }
}

}  // namespace tessaline
