#include "gui/loopback_site.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <stdexcept>

namespace tessaline::testing {

LoopbackSite::LoopbackSite(const fs::path& folder, Scheme scheme) {
    fs::create_directories(folder);
    GError* error = nullptr;
    auto handler = [](SoupServer* server, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
        handle(server, msg, path, query, self);
    };
    if (scheme == Scheme::http) {
        m_scheme = "http";
        m_server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(m_server, nullptr, handler, this, nullptr);
        if (!soup_server_listen_local(m_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
            throw std::runtime_error(error ? error->message : "listen");
        GSList* uris = soup_server_get_uris(m_server);
        m_port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        return;
    }
    fs::path key = folder / "key.pem", cert = folder / "cert.pem";
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                          "/CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                          key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
    m_certificate = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
    if (!m_certificate) throw std::runtime_error(error ? error->message : "certificate");
    m_server = soup_server_new("tls-certificate", m_certificate, nullptr);
    soup_server_add_handler(m_server, nullptr, handler, this, nullptr);
    if (!soup_server_listen_local(m_server, 0,
                                  static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS | SOUP_SERVER_LISTEN_IPV4_ONLY),
                                  &error))
        throw std::runtime_error(error ? error->message : "listen");
    GSList* uris = soup_server_get_uris(m_server);
    m_port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LoopbackSite::~LoopbackSite() {
    soup_server_disconnect(m_server);
    g_object_unref(m_server);
    if (m_certificate) g_object_unref(m_certificate);
}

void LoopbackSite::page(const std::string& path, std::string body) {
    std::lock_guard l(m_mutex);
    m_pages[path] = std::move(body);
}

void LoopbackSite::redirect(const std::string& path, std::string location) {
    std::lock_guard l(m_mutex);
    m_redirects[path] = std::move(location);
}

void LoopbackSite::remove_page(const std::string& path) {
    std::lock_guard l(m_mutex);
    m_pages.erase(path);
}

void LoopbackSite::serve_files(FileLookup lookup) {
    std::lock_guard l(m_mutex);
    m_files = std::move(lookup);
}

std::string LoopbackSite::origin() const { return m_scheme + "://localhost:" + std::to_string(m_port); }
std::string LoopbackSite::other_origin() const { return m_scheme + "://127.0.0.1:" + std::to_string(m_port); }

void LoopbackSite::trust(GObject* web_context) const {
    if (!m_certificate) return;
    auto* context = WEBKIT_WEB_CONTEXT(web_context);
    webkit_web_context_allow_tls_certificate_for_host(context, m_certificate, "localhost");
    webkit_web_context_allow_tls_certificate_for_host(context, m_certificate, "127.0.0.1");
}

std::vector<LoopbackSite::Request> LoopbackSite::requests() {
    std::lock_guard l(m_mutex);
    return m_requests;
}

namespace {

std::string content_type(const std::string& path) {
    auto dot = path.rfind('.');
    if (dot != std::string::npos && path.substr(dot) == ".js") return "text/javascript; charset=utf-8";
    return "text/html; charset=utf-8";
}

}  // namespace

void LoopbackSite::handle(SoupServer*, void* message, const char* path, GHashTable*, void* data) {
    auto* self = static_cast<LoopbackSite*>(data);
    auto* msg = static_cast<SoupServerMessage*>(message);
    const char* ua = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "User-Agent");
    std::string method = soup_server_message_get_method(msg);
    std::string request_body;
    if (GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg))) {
        gsize size = 0;
        auto* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (data_ptr) request_body.assign(data_ptr, size);
        g_bytes_unref(bytes);
    }
    std::optional<std::string> body;
    std::optional<std::string> location;
    FileLookup files;
    {
        std::lock_guard l(self->m_mutex);
        self->m_requests.push_back({path, ua ? ua : "", method, request_body, std::chrono::steady_clock::now()});
        auto it = self->m_pages.find(path);
        if (it != self->m_pages.end()) body = it->second;
        if (auto r = self->m_redirects.find(path); r != self->m_redirects.end()) location = r->second;
        files = self->m_files;
    }
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
    if (location) {
        soup_server_message_set_redirect(msg, 302, location->c_str());
        return;
    }
    if (!body && files) {
        if (method == "POST") {
            soup_server_message_set_status(msg, 204, nullptr);
            return;
        }
        if (auto file = files(path)) {
            gchar* contents = nullptr;
            gsize size = 0;
            if (g_file_get_contents(file->c_str(), &contents, &size, nullptr)) {
                body = std::string(contents, size);
                g_free(contents);
            }
        }
    }
    if (!body) {
        soup_server_message_set_status(msg, 404, nullptr);
        return;
    }
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, content_type(path).c_str(), SOUP_MEMORY_COPY, body->data(), body->size());
}

ColumnSite loopback_column_site(std::string start) {
    return ColumnSite{std::move(start), {"localhost"}, NavigationAllowList{{"localhost"}, {}}};
}

}  // namespace tessaline::testing
