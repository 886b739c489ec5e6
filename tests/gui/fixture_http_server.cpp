#include "gui/fixture_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tessaline::testing {

namespace fs = std::filesystem;

// The root is made canonical so that the component-by-component prefix check in `answer` compares
// resolved paths.
FixtureHttpServer::FixtureHttpServer(fs::path root) : m_root(fs::canonical(root)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(m_listener);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    m_port = ntohs(addr.sin_port);
    // The thread starts only after `m_listener` and `m_port` are set, because `serve` uses the
    // listener at once.
    m_thread = std::thread([this] { serve(); });
}

FixtureHttpServer::~FixtureHttpServer() {
    m_stop = true;
    // Joining before closing the listener keeps the thread from polling a closed descriptor.
    m_thread.join();
    ::close(m_listener);
}

std::string FixtureHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void FixtureHttpServer::serve() {
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        // A timeout (0) or an error (-1) loops back, so `m_stop` is checked at least every 50 ms.
        if (::poll(&p, 1, 50) <= 0) continue;
        int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        ::close(client);
    }
}

void FixtureHttpServer::answer(int client) {
    std::string request;
    char buf[4096];
    // Reads until the blank line that ends the headers, or stops once 64 KiB have arrived; each
    // read takes up to 4096 bytes, so the total can pass the cap by less than one chunk. Any
    // request body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<size_t>(n));
    }
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    line >> method >> target;
    // Drops the query and fragment: "/video?x=1#t" becomes "/video".
    target = target.substr(0, target.find_first_of("?#"));

    std::string status = "404 Not Found", type = "text/plain", body = "not found";
    // Only files inside the fixture folder are served, whatever the request's path says.
    std::error_code ec;
    // `relative_path` strips the leading "/" so that appending keeps `m_root` instead of replacing
    // it; `weakly_canonical` folds "..", so "/a/../b" becomes root/b.
    fs::path file = fs::weakly_canonical(m_root / fs::path(target).relative_path(), ec);
    // With root /srv/fix, "/../x" resolves to /srv/x; the mismatch stops at "x" versus "fix",
    // `root_end` is not `m_root.end()`, and the answer stays 404.
    auto [root_end, file_it] = std::mismatch(m_root.begin(), m_root.end(), file.begin(), file.end());
    if (!ec && root_end == m_root.end() && fs::is_regular_file(file)) {
        std::ifstream in(file, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), {});
        status = "200 OK";
        // Only ".html" gets an HTML type; every other served file, the video included, goes out as
        // text/plain.
        type = file.extension() == ".html" ? "text/html; charset=utf-8" : "text/plain";
    }
    std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    std::string out = head + (method == "HEAD" ? "" : body);
    for (size_t sent = 0; sent < out.size();) {
        // The loop resends after partial writes. `MSG_NOSIGNAL` turns a vanished client into an
        // error return rather than SIGPIPE.
        ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace tessaline::testing
