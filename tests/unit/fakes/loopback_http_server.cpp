#include "unit/fakes/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

#include "unit/fakes/test_certificates.hpp"

namespace tessaline::testing {

struct LoopbackHttpServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() {
        if (context) SSL_CTX_free(context);
    }
};

// One accepted connection, plain or TLS.
struct LoopbackHttpServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    ~Connection() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
    // Up to `size` bytes within five seconds; 0 at the end or on failure.
    size_t read_some(char* buf, size_t size) {
        pollfd p{fd, POLLIN, 0};
        if ((!ssl || SSL_pending(ssl) == 0) && ::poll(&p, 1, 5000) <= 0) return 0;
        if (ssl) {
            int n = SSL_read(ssl, buf, static_cast<int>(size));
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
        ssize_t n = ::recv(fd, buf, size, 0);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    bool write_all(std::string_view data) {
        while (!data.empty()) {
            long n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                         : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
};

LoopbackHttpServer::LoopbackHttpServer(const TestCertificates& tls) : m_tls(std::make_unique<Tls>()) {
    m_tls->context = SSL_CTX_new(TLS_server_method());
    if (!m_tls->context ||
        SSL_CTX_use_certificate_chain_file(m_tls->context, tls.server_certificate().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_tls->context, tls.server_key().c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("cannot load the test server certificate");
    // TLS writes cannot ask for MSG_NOSIGNAL: a client that hangs up mid-body (a stalled or
    // abandoned download) must not end the test program with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    start();
}

LoopbackHttpServer::LoopbackHttpServer() { start(); }

void LoopbackHttpServer::start() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    if (::listen(m_listen, 64) != 0) throw std::runtime_error("listen");
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    {
        std::lock_guard l(m_mutex);
        m_stopping = true;
    }
    m_stop_cv.notify_all();
    m_acceptor.join();
    for (auto& t : m_connections) t.join();
    ::close(m_listen);
}

std::string LoopbackHttpServer::base_url() const {
    return fmt::format("{}://127.0.0.1:{}/", m_tls ? "https" : "http", m_port);
}

void LoopbackHttpServer::set(const std::string& path, HttpResponse response) {
    std::lock_guard l(m_mutex);
    m_routes[path] = std::move(response);
}

void LoopbackHttpServer::remove(const std::string& path) {
    std::lock_guard l(m_mutex);
    m_routes.erase(path);
}

std::vector<HttpRequestSeen> LoopbackHttpServer::requests() {
    std::lock_guard l(m_mutex);
    return m_requests;
}

size_t LoopbackHttpServer::count(const std::string& path) {
    std::lock_guard l(m_mutex);
    return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(), [&](auto& r) { return r.path == path; }));
}

size_t LoopbackHttpServer::count_prefix(const std::string& prefix) {
    std::lock_guard l(m_mutex);
    return static_cast<size_t>(
        std::count_if(m_requests.begin(), m_requests.end(), [&](auto& r) { return r.path.starts_with(prefix); }));
}

void LoopbackHttpServer::clear_requests() {
    std::lock_guard l(m_mutex);
    m_requests.clear();
}

void LoopbackHttpServer::accept_loop() {
    for (;;) {
        {
            std::lock_guard l(m_mutex);
            if (m_stopping) return;
        }
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard l(m_mutex);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool LoopbackHttpServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock l(m_mutex);
    return !m_stop_cv.wait_for(l, duration, [&] { return m_stopping; });
}

void LoopbackHttpServer::serve(int fd) {
    Connection connection;
    connection.fd = fd;
    if (m_tls) {
        connection.ssl = SSL_new(m_tls->context);
        SSL_set_fd(connection.ssl, fd);
        // A client that refuses the certificate ends the handshake; nothing more to answer.
        if (SSL_accept(connection.ssl) != 1) return;
    }
    answer(connection);
}

void LoopbackHttpServer::answer(Connection& connection) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        size_t n = connection.read_some(buf, sizeof buf);
        if (n == 0) break;
        head.append(buf, n);
    }
    HttpRequestSeen seen;
    seen.received = std::chrono::steady_clock::now();
    seen.head = head.substr(0, head.find("\r\n\r\n"));
    size_t sp1 = head.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) seen.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t ua = lower(head).find("\r\nuser-agent:");
    if (ua != std::string::npos) {
        size_t start = head.find_first_not_of(' ', ua + 13);
        seen.user_agent = head.substr(start, head.find("\r\n", start) - start);
    }
    HttpResponse response;
    response.status = 404;
    response.body = "not found";
    size_t index = 0;
    {
        std::lock_guard l(m_mutex);
        index = m_requests.size();
        m_requests.push_back(seen);
        if (auto it = m_routes.find(seen.path); it != m_routes.end()) response = it->second;
    }
    if (response.delay.count() > 0 && !pause(response.delay)) return;
    std::string out = fmt::format("HTTP/1.1 {} Fixture\r\n", response.status);
    for (auto& [k, v] : response.headers) out += k + ": " + v + "\r\n";
    if (response.send_length) out += fmt::format("Content-Length: {}\r\n", response.body.size());
    out += "Connection: close\r\n\r\n";
    if (!connection.write_all(out)) return;
    std::string_view body = response.body;
    if (response.stall_after) body = body.substr(0, *response.stall_after);
    size_t piece = response.chunk_size ? response.chunk_size : body.size();
    while (!body.empty()) {
        size_t n = std::min(piece, body.size());
        if (!connection.write_all(body.substr(0, n))) return;
        body.remove_prefix(n);
        if (!body.empty() && response.chunk_interval.count() > 0 && !pause(response.chunk_interval)) return;
    }
    if (response.stall_after) {
        {
            std::lock_guard l(m_mutex);
            if (index < m_requests.size()) m_requests[index].stalled = std::chrono::steady_clock::now();
        }
        pause(std::chrono::hours(1));
    }
}

}  // namespace tessaline::testing
