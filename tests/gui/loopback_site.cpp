#include "gui/loopback_site.hpp"

#include <algorithm>

#include <webkit2/webkit2.h>

#include <stdexcept>

#include "lib/files.hpp"

namespace tessaline::testing {

namespace {

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

std::string content_type(const std::string& path) {
    auto dot = path.rfind('.');
    if (dot != std::string::npos && path.substr(dot) == ".js") return "text/javascript; charset=utf-8";
    return "text/html; charset=utf-8";
}

// Every answer of the site, 404s too: a test that changes a page sees the change at once.
HttpResponse site_response(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    headers.emplace_back("Cache-Control", "no-store");
    HttpResponse response{status, std::move(body)};
    response.headers = std::move(headers);
    return response;
}

}  // namespace

LoopbackSite::LoopbackSite(Scheme scheme) : m_scheme(scheme == Scheme::https ? "https" : "http") {
    if (scheme == Scheme::https) {
        m_own_certificates = std::make_unique<TestCertificates>();
        m_certificates = m_own_certificates.get();
        GError* error = nullptr;
        m_certificate = g_tls_certificate_new_from_file(m_certificates->server_certificate().c_str(), &error);
        if (!m_certificate) {
            std::string message = error ? error->message : "certificate";
            g_clear_error(&error);
            throw std::runtime_error(message);
        }
        m_server = std::make_unique<LoopbackHttpServer>(*m_certificates);
    } else {
        m_server = std::make_unique<LoopbackHttpServer>();
    }
    m_server->set_fallback([this](const HttpRequestSeen& request) { return without_page(request); });
}

LoopbackSite::LoopbackSite(SameCertificate same) : m_scheme("https"), m_certificates(same.certified.m_certificates) {
    if (!m_certificates) throw std::runtime_error("a plain http site has no certificate to share");
    m_certificate = G_TLS_CERTIFICATE(g_object_ref(same.certified.m_certificate));
    m_server = std::make_unique<LoopbackHttpServer>(*m_certificates);
    m_server->set_fallback([this](const HttpRequestSeen& request) { return without_page(request); });
}

LoopbackSite::~LoopbackSite() {
    m_server.reset();
    if (m_certificate) g_object_unref(m_certificate);
}

void LoopbackSite::page(const std::string& path, std::string body, std::chrono::milliseconds delay) {
    HttpResponse response = site_response(200, std::move(body), {{"Content-Type", content_type(path)}});
    response.delay = delay;
    m_server->set(path, std::move(response));
}

void LoopbackSite::resource(const std::string& path, std::string body, const std::string& content_type,
                            std::vector<std::pair<std::string, std::string>> headers) {
    headers.emplace_back("Content-Type", content_type);
    HttpResponse response = site_response(200, std::move(body), std::move(headers));
    response.byte_ranges = true;
    m_server->set(path, std::move(response));
}

void LoopbackSite::redirect(const std::string& path, std::string location) {
    m_server->set(path, site_response(302, "", {{"Location", std::move(location)}}));
}

void LoopbackSite::count_only(const std::string& path) { m_server->count_only(path); }

void LoopbackSite::remove_page(const std::string& path) { m_server->remove(path); }

void LoopbackSite::hold(const std::string& path) {
    HttpResponse held;
    held.delay = std::chrono::hours(1);
    m_server->set(path, held);
}

void LoopbackSite::serve_files(FileLookup lookup) {
    std::lock_guard l(m_mutex);
    m_files = std::move(lookup);
}

std::optional<HttpResponse> LoopbackSite::without_page(const HttpRequestSeen& request) {
    FileLookup files;
    {
        std::lock_guard l(m_mutex);
        files = m_files;
    }
    std::string path = path_of(request.path);
    if (files && request.method == "POST") return site_response(204, "", {});
    if (files)
        if (auto file = files(path))
            if (auto contents = read_file_if_exists(*file))
                return site_response(200, std::move(*contents), {{"Content-Type", content_type(path)}});
    return site_response(404, "", {});
}

std::string LoopbackSite::origin() const { return m_scheme + "://localhost:" + std::to_string(m_server->port()); }
std::string LoopbackSite::other_origin() const {
    return m_scheme + "://127.0.0.1:" + std::to_string(m_server->port());
}

fs::path LoopbackSite::certificate_file() const {
    return m_certificates ? m_certificates->server_certificate() : fs::path();
}

void LoopbackSite::trust(GObject* web_context) const {
    if (!m_certificate) return;
    auto* context = WEBKIT_WEB_CONTEXT(web_context);
    webkit_web_context_allow_tls_certificate_for_host(context, m_certificate, "localhost");
    webkit_web_context_allow_tls_certificate_for_host(context, m_certificate, "127.0.0.1");
}

std::vector<LoopbackSite::Request> LoopbackSite::requests() {
    std::vector<Request> out;
    for (auto& seen : m_server->requests())
        out.push_back(
            {path_of(seen.path), seen.user_agent, seen.method, seen.body, seen.body_bytes, seen.received, seen.read});
    return out;
}

size_t LoopbackSite::requests_for(const std::string& path) {
    auto seen = requests();
    return static_cast<size_t>(
        std::count_if(seen.begin(), seen.end(), [&](const Request& r) { return r.path == path; }));
}

ColumnSite loopback_column_site(std::string start) {
    return ColumnSite{std::move(start), {"localhost"}, NavigationAllowList{{"localhost"}, {}}};
}

}  // namespace tessaline::testing
