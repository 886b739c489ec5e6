#pragma once
#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "columns/corkboard_state.hpp"
#include "unit/fakes/loopback_http_server.hpp"
#include "unit/fakes/test_certificates.hpp"

namespace tessaline::testing {

namespace fs = std::filesystem;

// Fixture pages that stand in for a network's site, served by a loopback server on threads of
// its own (nothing needs the main loop pumped). An https site has a certificate made for it
// alone; web contexts trust it through `trust`, a program the test starts through
// `certificate_file` (the test build's --trust-certificate). A plain http site serves another
// process that trusts nothing of the test's.
class LoopbackSite {
public:
    enum class Scheme { https, http };

    struct Request {
        std::string path;  // without the query
        std::string user_agent;
        std::string method;
        std::string body;
        size_t body_bytes = 0;
        std::chrono::steady_clock::time_point at;    // when its head came
        std::chrono::steady_clock::time_point read;  // when its body had come
    };
    // Finds the file for a path that has no page; nullopt: 404.
    using FileLookup = std::function<std::optional<fs::path>(const std::string& path)>;

    explicit LoopbackSite(Scheme scheme = Scheme::https);
    // An https site on another port with the certificate of `certified`, which must outlive it:
    // a web context or program that trusts one trusts both.
    struct SameCertificate {
        const LoopbackSite& certified;
    };
    explicit LoopbackSite(SameCertificate same);
    ~LoopbackSite();
    LoopbackSite(const LoopbackSite&) = delete;
    LoopbackSite& operator=(const LoopbackSite&) = delete;

    // Serves `body` at `path`, typed by the path's extension (".js", else HTML), `delay` after
    // the request.
    void page(const std::string& path, std::string body, std::chrono::milliseconds delay = {});
    // Serves `body` at `path` as `content_type`, with `headers` besides, and in parts when a
    // request names a byte range (as a media player asks for a file).
    void resource(const std::string& path, std::string body, const std::string& content_type,
                  std::vector<std::pair<std::string, std::string>> headers = {});
    void remove_page(const std::string& path);
    // Takes requests for `path` and never answers them.
    void hold(const std::string& path);
    // Answers `path` with a 302 to `location`.
    void redirect(const std::string& path, std::string location);
    // Files from a folder for the paths without a page. A POST to a path without a page is
    // recorded and answered with no content.
    void serve_files(FileLookup lookup);
    // Requests to `path` keep only the length of their body (for uploads too large to keep).
    void count_only(const std::string& path);
    // "https://localhost:PORT" (the site's own host) and "https://127.0.0.1:PORT" (another host).
    std::string origin() const;
    std::string other_origin() const;
    void trust(GObject* web_context) const;
    // The PEM file of the https site's certificate, for another process to trust.
    fs::path certificate_file() const;
    std::vector<Request> requests();
    // How many requests for `path` (without the query) came.
    size_t requests_for(const std::string& path);

private:
    std::optional<HttpResponse> without_page(const HttpRequestSeen& request);

    std::string m_scheme;
    std::unique_ptr<TestCertificates> m_own_certificates;
    const TestCertificates* m_certificates = nullptr;
    GTlsCertificate* m_certificate = nullptr;
    std::mutex m_mutex;
    FileLookup m_files;
    // Last: its threads, which call back into the site, end first.
    std::unique_ptr<LoopbackHttpServer> m_server;
};

// A column site starting at `start` on a loopback site: localhost is its only host and the only
// place its pages may go.
ColumnSite loopback_column_site(std::string start);

}  // namespace tessaline::testing
