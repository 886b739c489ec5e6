#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tessaline {

struct HttpClientOptions {
    std::string user_agent;                                   // "Tessaline/1.0.1"
    std::chrono::milliseconds timeout = std::chrono::seconds(90);  // whole request, body included
};

// A blocking HTTP(S) client for the rules server, on libcurl: redirects followed (to http and
// https only, at most `max_redirects`), the proxy from the environment, https checked against
// the root certificates built into the program. One client keeps its connections until it goes.
class HttpClient {
public:
    static constexpr long max_redirects = 10;

    explicit HttpClient(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The body of a GET answered with a success status, at most `limit` bytes (the limit is
    // enforced while reading, with or without a length header). Throws Error with the client's
    // text: "http status: 404", "timeout: ...", "the response body is larger than request limit:
    // 1048576", "too many redirects", or the transport's own text.
    std::string get(const std::string& url, size_t limit);

private:
    struct Handle;
    HttpClientOptions m_options;
    std::unique_ptr<Handle> m_handle;
};

// `client.get`, its error as "GET {url}: {text}".
std::string fetch_limited(HttpClient& client, const std::string& url, size_t limit);

// The built-in root certificates, PEM, one after another.
const std::string& built_in_root_certificates();

}  // namespace tessaline
