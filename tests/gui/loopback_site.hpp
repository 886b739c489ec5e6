#pragma once
#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "columns/corkboard_state.hpp"

typedef struct _SoupServer SoupServer;

namespace tessaline::testing {

namespace fs = std::filesystem;

// An https server on the loopback interface (port chosen by the system) serving fixture pages
// that stand in for a network's site. Its certificate is made for this run; web contexts trust
// it through `trust`. Requests are served on the main loop, so tests pump it. A plain http site
// serves another process (a program the test starts), which has no way to trust a certificate.
class LoopbackSite {
public:
    enum class Scheme { https, http };

    struct Request {
        std::string path;
        std::string user_agent;
        std::string method;
        std::string body;
        std::chrono::steady_clock::time_point at;
    };
    // Finds the file for a path that has no page; nullopt: 404.
    using FileLookup = std::function<std::optional<fs::path>(const std::string& path)>;

    explicit LoopbackSite(const fs::path& folder, Scheme scheme = Scheme::https);
    ~LoopbackSite();
    LoopbackSite(const LoopbackSite&) = delete;
    LoopbackSite& operator=(const LoopbackSite&) = delete;

    // Serves `body` at `path`, typed by the path's extension (".js", else HTML).
    void page(const std::string& path, std::string body);
    void remove_page(const std::string& path);
    // Answers `path` with a 302 to `location`.
    void redirect(const std::string& path, std::string location);
    // Files from a folder for the paths without a page. A POST to a path without a page is
    // recorded and answered with no content.
    void serve_files(FileLookup lookup);
    // "https://localhost:PORT" (the site's own host) and "https://127.0.0.1:PORT" (another host).
    std::string origin() const;
    std::string other_origin() const;
    void trust(GObject* web_context) const;
    std::vector<Request> requests();

private:
    static void handle(SoupServer*, void* msg, const char* path, GHashTable*, void* self);
    SoupServer* m_server = nullptr;
    GTlsCertificate* m_certificate = nullptr;
    unsigned m_port = 0;
    std::string m_scheme = "https";
    std::mutex m_mutex;
    std::map<std::string, std::string> m_pages;
    std::map<std::string, std::string> m_redirects;
    FileLookup m_files;
    std::vector<Request> m_requests;
};

// A column site starting at `start` on a loopback site: localhost is its only host and the only
// place its pages may go.
ColumnSite loopback_column_site(std::string start);

}  // namespace tessaline::testing
