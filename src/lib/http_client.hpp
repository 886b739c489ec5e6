#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace tessaline {

// Where a client must speak https.
enum class HttpsOnly {
    no,
    redirects,  // every redirect's target; the first address is the caller's
    always,     // every address, the first one included
};

struct HttpClientOptions {
    std::string user_agent;                                        // "Tessaline/1.0.1"
    std::chrono::milliseconds timeout = std::chrono::seconds(90);  // whole request, body included; 0: none
    std::chrono::milliseconds connect_timeout{0};                  // connection and TLS handshake; 0: libcurl's
    // A request during which no byte arrives for this long, once it is sent, fails; 0: no such limit.
    std::chrono::milliseconds stall_timeout{0};
    // Where any other scheme is refused, before anything is asked there.
    HttpsOnly https_only = HttpsOnly::no;
    // PEM of the roots to trust instead of the built-in ones. Only tests hand one in (a test
    // authority made at run time); the program always uses the built-in roots.
    std::string root_certificates;
};

// Why a request failed. The text of each is the client's text (see HttpClient::get).
enum class HttpFailure { transport, timeout, status, too_large, too_many_redirects, insecure_redirect, stopped };

class HttpError : public Error {
public:
    HttpError(HttpFailure failure, const std::string& text, long status = 0)
        : Error(text), m_failure(failure), m_status(status) {}
    HttpFailure failure() const { return m_failure; }
    long status() const { return m_status; }  // the response status for HttpFailure::status

private:
    HttpFailure m_failure;
    long m_status;
};

// One GET.
struct HttpGet {
    size_t limit = 0;                  // the largest body accepted, enforced while reading
    std::vector<std::string> headers;  // extra request headers, "Name: value"
    // Called for every received piece of the body with its length and the response's
    // Content-Length (none when the header is absent).
    std::function<void(size_t length, std::optional<uint64_t> content_length)> on_chunk;
    std::stop_token stop;  // a requested stop abandons the transfer within about a second
};

// A blocking HTTP(S) client on libcurl: redirects followed (at most `max_redirects`), the proxy
// from the environment, https checked against the root certificates built into the program.
// One client keeps its connections until it goes.
class HttpClient {
public:
    static constexpr long max_redirects = 10;

    explicit HttpClient(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The body of a GET answered with a success status. Throws HttpError with the client's
    // text: "http status: 404", "timeout: ...", "the response body is larger than request limit:
    // 1048576", "too many redirects", "refused a redirect to a non-https address: ...",
    // "stopped", or the transport's own text.
    std::string get(const std::string& url, const HttpGet& request);
    std::string get(const std::string& url, size_t limit) {
        HttpGet request;
        request.limit = limit;
        return get(url, request);
    }

private:
    struct Handle;
    HttpClientOptions m_options;
    std::unique_ptr<Handle> m_handle;
};

// `client.get`, its error as "GET {url}: {text}".
std::string fetch_limited(HttpClient& client, const std::string& url, const HttpGet& request);
std::string fetch_limited(HttpClient& client, const std::string& url, size_t limit);

// The built-in root certificates, PEM, one after another.
const std::string& built_in_root_certificates();

// "404 Not Found": the status code and its standard reason (the code alone when it has none).
std::string status_with_reason(long status);

}  // namespace tessaline
