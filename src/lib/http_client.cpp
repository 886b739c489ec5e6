/*
 * Runs blocking GETs through one libcurl easy handle per client, and follows redirects here so
 * that each target is checked before it is asked. For every hop, get builds a fresh Transfer and
 * points both callbacks at it. on_body checks the status and the declared size on the first piece
 * and caps the body, while on_progress runs the stall clock and watches for a stop. After
 * curl_easy_perform, get turns the flags the callbacks set into HttpError before it looks at
 * libcurl's own result code.
 */
#include "lib/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

namespace tessaline {
namespace {

constexpr const char* root_certificates[] = {
#include "root_certificates.inc"
};

// curl_global_init must run before the first curl_easy_init, and only once per process, so the
// constructor calls this first.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Any 3xx counts, 304 included; get follows one only when libcurl also reports a redirect URL for
// it, and throws a status error otherwise.
bool is_redirect(long status) { return status >= 300 && status <= 399; }

// What the callbacks learnt about one response while reading it.
struct Transfer {
    CURL* curl = nullptr;
    const HttpGet* request = nullptr;
    std::string body;
    bool checked = false;
    bool skipping = false;  // the body of a redirect, which is not ours
    // Nonzero when the first piece came with a status outside 2xx and 3xx; get throws it as
    // HttpFailure::status.
    long bad_status = 0;
    bool too_large = false;
    std::optional<uint64_t> content_length;
    // The stall clock: it starts once the request is sent, and every byte that arrives sets it back.
    std::chrono::milliseconds stall_timeout{0};
    // When the stall clock last restarted; empty until the request has gone out.
    std::optional<std::chrono::steady_clock::time_point> moved;
    // The byte count at the previous progress call, compared to spot newly arrived bytes.
    curl_off_t received = 0;
    bool stalled = false;
};

// Returning fewer bytes than given makes libcurl abort with CURLE_WRITE_ERROR, so each refusal
// here first sets a flag that get reports in place of that code.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    const size_t limit = t->request->limit;
    // The status and Content-Length are known once body bytes arrive, so they are checked on the
    // first piece only.
    if (!t->checked) {
        t->checked = true;
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (is_redirect(status)) t->skipping = true;
        else if (status < 200 || status > 299) {
            t->bad_status = status;
            // The body of a failed status is never read.
            return 0;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0) t->content_length = static_cast<uint64_t>(length);
        // A declared length over the limit is refused before any byte is kept, as Content-Length
        // 2000000 against a limit of 1048576.
        if (!t->skipping && t->content_length && *t->content_length > limit) {
            t->too_large = true;
            return 0;
        }
        if (!t->skipping && length > 0) t->body.reserve(static_cast<size_t>(length));
    }
    // A redirect's body is taken and dropped: it neither counts against the limit nor reaches
    // on_chunk.
    if (t->skipping) return n;
    // get sees the resulting CURLE_WRITE_ERROR with the stop requested and reports it as stopped.
    if (t->request->stop.stop_requested()) return 0;
    // The cap holds for bodies without a length too: reading stops at the first byte over it.
    if (n > limit - t->body.size()) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, n);
    if (t->request->on_chunk) t->request->on_chunk(n, t->content_length);
    return n;
}

// libcurl's own low-speed limit averages over its last seconds: bytes before a stall would keep
// the transfer "moving" for seconds after the last of them. The stall is timed from that byte.
int on_progress(void* user, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK, which get reports as stopped unless
    // stalled was set first.
    if (t->request->stop.stop_requested()) return 1;
    if (t->stall_timeout.count() <= 0) return 0;
    auto now = std::chrono::steady_clock::now();
    if (!t->moved) {
        // The connection and its handshake are no part of the stall.
        curl_off_t sent_after = 0;
        // This time stays zero until the request is about to be sent, so the clock starts at the
        // first progress call after that.
        curl_easy_getinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &sent_after);
        if (sent_after > 0) t->moved = now;
    } else if (now_received != t->received) {
        t->moved = now;
    } else if (now - *t->moved >= t->stall_timeout) {
        t->stalled = true;
        return 1;
    }
    t->received = now_received;
    return 0;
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
    // With always, libcurl refuses http for both the first address and redirects; the redirects
    // setting is enforced by get's own check instead, as the first address may still be http.
    const char* protocols = m_options.https_only == HttpsOnly::always ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, m_options.user_agent.c_str());
    // Redirects are followed here, one at a time, so that each target is seen before it is asked.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // A zero count means no limit to libcurl, matching what the options say 0 means.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connect_timeout.count()));
    // Trust only the given roots: no store of the machine is consulted.
    const std::string& pem = m_options.root_certificates.empty() ? built_in_root_certificates() : m_options.root_certificates;
    curl_blob roots{};
    roots.data = const_cast<char*>(pem.data());
    roots.len = pem.size();
    // With NOCOPY libcurl reads the PEM in place, so it must outlive the handle: the built-in
    // string is static, and the other lives in m_options.
    roots.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    // Progress callbacks are off by default; on_progress must run for the stall and stop checks.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

HttpClient::~HttpClient() = default;

std::string HttpClient::get(const std::string& first_url, const HttpGet& request) {
    CURL* c = m_handle->curl;
    curl_slist* headers = nullptr;
    for (auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
    // Runs on every exit, return or throw, so the handle, reused by the next call, keeps no
    // pointer to this call's headers, error buffer or Transfer.
    struct Cleanup {
        CURL* c;
        curl_slist* headers;
        ~Cleanup() {
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
            curl_easy_setopt(c, CURLOPT_XFERINFODATA, nullptr);
            curl_slist_free_all(headers);
        }
    } cleanup{c, headers};
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    std::string url = first_url;
    for (long redirects = 0;; ++redirects) {
        // A fresh Transfer per hop, so the first-piece checks and the stall clock start over for
        // each response.
        Transfer t;
        t.curl = c;
        t.request = &request;
        t.stall_timeout = m_options.stall_timeout;
        char errbuf[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
        CURLcode rc = curl_easy_perform(c);
        // The callbacks' own flags come first, because their aborts reach rc only as a write or
        // callback error.
        if (t.bad_status) throw HttpError(HttpFailure::status, fmt::format("http status: {}", t.bad_status), t.bad_status);
        if (t.too_large)
            throw HttpError(HttpFailure::too_large,
                            fmt::format("the response body is larger than request limit: {}", request.limit));
        if (t.stalled)
            throw HttpError(HttpFailure::timeout,
                            fmt::format("timeout: nothing arrived for {} ms", m_options.stall_timeout.count()));
        // libcurl's error buffer, when it has text, is more detailed than the generic text of the
        // code.
        std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        switch (rc) {
            case CURLE_OK: break;
            case CURLE_OPERATION_TIMEDOUT: throw HttpError(HttpFailure::timeout, fmt::format("timeout: {}", detail));
            case CURLE_ABORTED_BY_CALLBACK: throw HttpError(HttpFailure::stopped, "stopped");
            case CURLE_WRITE_ERROR:
                // A write error while a stop is requested came from on_body's stop check.
                if (request.stop.stop_requested()) throw HttpError(HttpFailure::stopped, "stopped");
                throw HttpError(HttpFailure::transport, detail);
            default: throw HttpError(HttpFailure::transport, detail);
        }
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* next = nullptr;
        if (is_redirect(status)) curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
        if (!next) {
            if (status < 200 || status > 299) throw HttpError(HttpFailure::status, fmt::format("http status: {}", status), status);
            return std::move(t.body);
        }
        // redirects counts the hops already followed, so with max_redirects 10 the eleventh
        // redirect response fails.
        if (redirects == max_redirects) throw HttpError(HttpFailure::too_many_redirects, "too many redirects");
        url = next;
        // A client that must stay on https never asks a plain address, not even once: the
        // redirect's own answer is dropped unread.
        if (m_options.https_only != HttpsOnly::no && !url.starts_with("https://"))
            throw HttpError(HttpFailure::insecure_redirect, fmt::format("refused a redirect to a non-https address: {}", url));
    }
}

std::string fetch_limited(HttpClient& client, const std::string& url, const HttpGet& request) {
    try {
        return client.get(url, request);
    } catch (const Error& e) {
        // The HttpError is rethrown as a plain Error, so a caller of this wrapper sees no
        // failure() or status().
        throw Error(fmt::format("GET {}: {}", url, e.what()));
    }
}

std::string fetch_limited(HttpClient& client, const std::string& url, size_t limit) {
    HttpGet request;
    request.limit = limit;
    return fetch_limited(client, url, request);
}

std::string status_with_reason(long status) {
    static const std::pair<long, const char*> reasons[] = {
        {400, "Bad Request"},        {401, "Unauthorized"},          {403, "Forbidden"},
        {404, "Not Found"},          {405, "Method Not Allowed"},    {408, "Request Timeout"},
        {410, "Gone"},               {429, "Too Many Requests"},     {500, "Internal Server Error"},
        {501, "Not Implemented"},    {502, "Bad Gateway"},           {503, "Service Unavailable"},
        {504, "Gateway Timeout"},    {300, "Multiple Choices"},      {304, "Not Modified"},
    };
    // A linear search of a short table; a code not in it, such as 418, comes back as the number
    // alone.
    for (auto& [code, reason] : reasons)
        if (code == status) return fmt::format("{} {}", code, reason);
    return std::to_string(status);
}

}  // namespace tessaline
