#include "unit/fakes/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tessaline::testing {

LoopbackHttpServer::LoopbackHttpServer() {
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

std::string LoopbackHttpServer::base_url() const { return fmt::format("http://127.0.0.1:{}/", m_port); }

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

void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void LoopbackHttpServer::serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
    }
    HttpRequestSeen seen;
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
    {
        std::unique_lock l(m_mutex);
        m_requests.push_back(seen);
        if (auto it = m_routes.find(seen.path); it != m_routes.end()) response = it->second;
        if (response.delay.count() > 0) m_stop_cv.wait_for(l, response.delay, [&] { return m_stopping; });
    }
    std::string out = fmt::format("HTTP/1.1 {} Fixture\r\n", response.status);
    for (auto& [k, v] : response.headers) out += k + ": " + v + "\r\n";
    if (response.send_length) out += fmt::format("Content-Length: {}\r\n", response.body.size());
    out += "Connection: close\r\n\r\n";
    send_all(fd, out);
    send_all(fd, response.body);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace tessaline::testing
