/*
 * Serves HTTP, or HTTPS when built with test certificates, on a loopback port the system picks.
 * One acceptor thread polls the listening socket and starts a worker thread per connection. Each
 * worker reads one request head and body and records it, then answers and closes. The answer is
 * the route for the exact path, else the path without its query, else the fallback, else a 404.
 * Answers can be delayed, split into timed pieces, narrowed to a byte range or stalled partway.
 * Every wait goes through `pause`, so the destructor can wake and join all threads; shared state
 * sits under `m_mutex`.
 */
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
#include <charconv>
#include <csignal>
#include <stdexcept>

#include "unit/fakes/test_certificates.hpp"

namespace tessaline::testing {

// Owns the server's TLS context; its presence is what makes connections do a handshake and
// `base_url` answer https.
struct LoopbackHttpServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() {
        if (context) SSL_CTX_free(context);
    }
};

// The thread of one connection; the acceptor joins and drops it once `done` is set, and the
// destructor joins whatever is left.
struct LoopbackHttpServer::Worker {
    std::thread thread;
    bool done = false;  // under m_mutex: the thread has nothing left but to return
};

// One accepted connection, plain or TLS.
struct LoopbackHttpServer::Connection {
    LoopbackHttpServer& server;
    int fd = -1;
    SSL* ssl = nullptr;
    // The descriptor leaves the open set before it is closed, so the destructor's shutdown never
    // reaches a number the system has already handed out again.
    ~Connection() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::shutdown(fd, SHUT_WR);
        server.forget(fd);
        ::close(fd);
    }
    // Up to `size` bytes within five seconds; 0 at the end or on failure.
    size_t read_some(char* buf, size_t size) {
        pollfd p{fd, POLLIN, 0};
        // TLS may hold decrypted bytes that poll cannot see, so poll waits only when none are
        // pending; five silent seconds read as the end.
        if ((!ssl || SSL_pending(ssl) == 0) && ::poll(&p, 1, 5000) <= 0) return 0;
        if (ssl) {
            int n = SSL_read(ssl, buf, static_cast<int>(size));
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
        ssize_t n = ::recv(fd, buf, size, 0);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    // Appends what arrives next to `buffer`; false at the end or on failure.
    bool read_more(std::string& buffer) {
        char buf[65536];
        size_t n = read_some(buf, sizeof buf);
        buffer.append(buf, n);
        return n > 0;
    }
    // Loops because one send or SSL_write may take only part of the data; any refusal, such as a
    // client that hung up, gives false.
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

// Loads the certificate chain and key before listening, so a bad fixture throws before any thread
// starts.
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

// Plain HTTP: no TLS context is made.
LoopbackHttpServer::LoopbackHttpServer() { start(); }

void LoopbackHttpServer::start() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, read back by getsockname below.
    addr.sin_port = 0;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    if (::listen(m_listen, 64) != 0) throw std::runtime_error("listen");
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

// The stop flag is set under the lock so the acceptor and every `pause` see it. The acceptor is
// joined before the workers, so no worker is added while they are being joined.
LoopbackHttpServer::~LoopbackHttpServer() {
    {
        std::lock_guard l(m_mutex);
        m_stopping = true;
        // Wakes connections waiting in a handshake or a read for a client that sends nothing.
        for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
    }
    m_stop_cv.notify_all();
    m_acceptor.join();
    for (auto& worker : m_workers) worker.thread.join();
    ::close(m_listen);
}

std::string LoopbackHttpServer::base_url() const {
    return fmt::format("{}://127.0.0.1:{}/", m_tls ? "https" : "http", m_port);
}

// Later requests for `path` get a copy of `response`; setting the same path again replaces it.
void LoopbackHttpServer::set(const std::string& path, HttpResponse response) {
    std::lock_guard l(m_mutex);
    m_routes[path] = std::move(response);
}

void LoopbackHttpServer::remove(const std::string& path) {
    std::lock_guard l(m_mutex);
    m_routes.erase(path);
}

void LoopbackHttpServer::set_fallback(Fallback fallback) {
    std::lock_guard l(m_mutex);
    m_fallback = std::move(fallback);
}

// Requests to this path (query dropped) have their body counted in body_bytes but not kept.
void LoopbackHttpServer::count_only(const std::string& path) {
    std::lock_guard l(m_mutex);
    m_counted.insert(path);
}

// Called by each closing Connection, so the destructor shuts down only sockets still open.
void LoopbackHttpServer::forget(int fd) {
    std::lock_guard l(m_mutex);
    m_open.erase(fd);
}

// A copy, since workers keep appending under the lock.
std::vector<HttpRequestSeen> LoopbackHttpServer::requests() {
    std::lock_guard l(m_mutex);
    return m_requests;
}

// Matches the path exactly as sent, query included.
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

// Polls in 50 ms steps, so the stop flag is seen within that time without closing the listening
// socket.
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
        // Checked again under the lock: a connection accepted after the destructor's shutdown pass
        // would not be woken by it, so it is closed here instead.
        if (m_stopping) {
            ::close(fd);
            return;
        }
        // Threads of answered connections go now; a long-lived site answers thousands.
        std::erase_if(m_workers, [](Worker& w) {
            if (w.done) w.thread.join();
            return w.done;
        });
        // Recorded before its thread starts, so a stop from then on shuts it down.
        m_open.insert(fd);
        Worker& worker = m_workers.emplace_back();
        worker.thread = std::thread([this, fd, &worker] {
            serve(fd);
            // `done` is set under the lock as the thread's last act, so the later join waits only
            // for the return.
            std::lock_guard done(m_mutex);
            worker.done = true;
        });
    }
}

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The value of header `name` (lower case) in a request head without its blank line.
std::optional<std::string> header_value(const std::string& head, const std::string& name) {
    // The leading CRLF keeps the request line from matching. The search runs on a lowered copy of
    // the same length, so its offset is valid in `head`. For example, "GET / HTTP/1.1\r\nRange:
    // bytes=0-9" with "range" gives "bytes=0-9", and an empty value gives "".
    std::string key = "\r\n" + name + ":";
    size_t at = lower(head).find(key);
    if (at == std::string::npos) return std::nullopt;
    size_t start = head.find_first_not_of(" \t", at + key.size());
    if (start == std::string::npos) return "";
    size_t end = head.find("\r\n", start);
    return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Fails on no leading digit or a value too large for size_t. Characters after the digits are
// ignored, so the chunk line "10;ext" in base 16 gives 16.
std::optional<size_t> parse_size(std::string_view text, int base) {
    size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// Status codes whose responses never carry a body nor a length.
bool bodiless(int status) { return status < 200 || status == 204 || status == 304; }

// Narrows a whole file's answer to the one range the request asks for ("bytes=FIRST-",
// "bytes=FIRST-LAST" or "bytes=-SUFFIX"); a range past the end is a 416. A request for several
// ranges, or none, gets the whole file.
void answer_byte_range(const std::string& head, HttpResponse& response) {
    // Sent on every answer that allows ranges, even when the request asks for none.
    response.headers.emplace_back("Accept-Ranges", "bytes");
    auto range = header_value(head, "range");
    if (!range || !range->starts_with("bytes=") || range->find(',') != std::string::npos) return;
    std::string_view spec = std::string_view(*range).substr(6);
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return;
    std::string_view first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);
    size_t total = response.body.size();
    size_t first = 0, last = total == 0 ? 0 : total - 1;
    if (first_text.empty()) {
        auto suffix = parse_size(last_text, 10);
        if (!suffix) return;
        first = total - std::min(*suffix, total);
        // A zero suffix asks for nothing, so first is pushed to the end to make a 416.
        if (*suffix == 0) first = total;
    } else {
        auto from = parse_size(first_text, 10);
        if (!from) return;
        first = *from;
        if (!last_text.empty()) {
            auto to = parse_size(last_text, 10);
            // A last byte before the first is not a usable range, so the whole file is sent.
            if (!to || *to < first) return;
            last = std::min(*to, last);
        }
    }
    if (first >= total) {
        response.status = 416;
        response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", total));
        response.body.clear();
        return;
    }
    response.status = 206;
    response.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", first, last, total));
    response.body = response.body.substr(first, last - first + 1);
}

}  // namespace

// Waits `duration` unless the server is stopping, and returns false then. Callers abandon the
// answer, so the destructor never waits out a delay or the hour-long stall.
bool LoopbackHttpServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock l(m_mutex);
    return !m_stop_cv.wait_for(l, duration, [&] { return m_stopping; });
}

void LoopbackHttpServer::serve(int fd) {
    // The Connection's destructor closes the socket on every return path, a failed handshake
    // included.
    Connection connection{*this, fd};
    if (m_tls) {
        connection.ssl = SSL_new(m_tls->context);
        SSL_set_fd(connection.ssl, fd);
        // A client that refuses the certificate ends the handshake; nothing more to answer.
        if (SSL_accept(connection.ssl) != 1) return;
    }
    answer(connection);
}

namespace {

// Reads the request body that follows the head, `buffer` holding what came after the head;
// keeps it in `body` when `keep`, and counts it in `bytes` either way. False when the connection
// ends first or the framing is bad. The whole body is read, trailers too: closing on unread
// bytes would reset the connection under the answer.
template <typename Connection>
bool read_body(Connection& connection, const std::string& head, std::string& buffer, bool keep, std::string& body,
               size_t& bytes) {
    auto take = [&](size_t n) {
        if (keep) body.append(buffer, 0, n);
        bytes += n;
        buffer.erase(0, n);
    };
    auto fill = [&](size_t size) {
        while (buffer.size() < size)
            if (!connection.read_more(buffer)) return false;
        return true;
    };
    // Chunked framing is checked first, so it wins over a Content-Length sent alongside it.
    if (auto coding = header_value(head, "transfer-encoding"); coding && lower(*coding).find("chunked") != std::string::npos) {
        for (;;) {
            size_t eol;
            while ((eol = buffer.find("\r\n")) == std::string::npos)
                if (!connection.read_more(buffer)) return false;
            auto size = parse_size(std::string_view(buffer).substr(0, eol), 16);
            if (!size) return false;
            buffer.erase(0, eol + 2);
            // After the zero-size chunk, waits for the blank line that ends the trailers. It is
            // either right after the size line or after trailer lines.
            if (*size == 0) {
                while (!buffer.starts_with("\r\n") && buffer.find("\r\n\r\n") == std::string::npos)
                    if (!connection.read_more(buffer)) return false;
                return true;
            }
            // Each chunk's data is followed by CRLF, read with it and then dropped.
            if (!fill(*size + 2)) return false;
            take(*size);
            buffer.erase(0, 2);
        }
    }
    // With neither chunked coding nor a length there is no body. For example, length 100 with 30
    // bytes buffered takes 30, then reads and takes until the other 70 have come.
    if (auto length = header_value(head, "content-length")) {
        auto size = parse_size(*length, 10);
        if (!size) return false;
        // Taken as it arrives, so a body that is only counted costs one read's worth.
        for (size_t left = *size;;) {
            size_t n = std::min(left, buffer.size());
            take(n);
            left -= n;
            if (left == 0) break;
            if (!connection.read_more(buffer)) return false;
        }
    }
    return true;
}

}  // namespace

void LoopbackHttpServer::answer(Connection& connection) {
    std::string buffer;
    size_t end;
    // Gives up at 64 KiB or when the connection ends. `end` then stays npos, the whole buffer is
    // taken as the head, and no body is read.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos && buffer.size() < 65536)
        if (!connection.read_more(buffer)) break;
    HttpRequestSeen seen;
    seen.received = std::chrono::steady_clock::now();
    seen.head = buffer.substr(0, end);
    // Method and path are the text around the request line's first two spaces; with fewer spaces
    // both stay empty.
    size_t sp1 = seen.head.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : seen.head.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) {
        seen.method = seen.head.substr(0, sp1);
        seen.path = seen.head.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    seen.user_agent = header_value(seen.head, "user-agent").value_or("");
    if (end != std::string::npos) {
        bool keep;
        {
            std::lock_guard l(m_mutex);
            keep = !m_counted.count(seen.path.substr(0, seen.path.find('?')));
        }
        buffer.erase(0, end + 4);
        // A body cut short or badly framed gets no answer and is never recorded.
        if (!read_body(connection, seen.head, buffer, keep, seen.body, seen.body_bytes)) return;
    }
    seen.read = std::chrono::steady_clock::now();
    std::optional<HttpResponse> found;
    Fallback fallback;
    size_t index = 0;
    {
        std::lock_guard l(m_mutex);
        // The index lets the stall time be stored on this request later, while other workers keep
        // appending.
        index = m_requests.size();
        m_requests.push_back(seen);
        auto it = m_routes.find(seen.path);
        if (it == m_routes.end()) it = m_routes.find(seen.path.substr(0, seen.path.find('?')));
        // The route is copied under the lock and the fallback is called outside it, so the
        // fallback may call the server's own locking methods.
        if (it != m_routes.end()) found = it->second;
        else fallback = m_fallback;
    }
    if (!found && fallback) found = fallback(seen);
    HttpResponse response = found.value_or(HttpResponse{404, "not found"});
    // Ranges apply only to a full 200 answer marked for them.
    if (response.byte_ranges && response.status == 200) answer_byte_range(seen.head, response);
    if (response.delay.count() > 0 && !pause(response.delay)) return;
    std::string out = fmt::format("HTTP/1.1 {} Fixture\r\n", response.status);
    for (auto& [k, v] : response.headers) out += k + ": " + v + "\r\n";
    // Without a length the client can find the body's end only by the connection closing.
    if (response.send_length && !bodiless(response.status))
        out += fmt::format("Content-Length: {}\r\n", response.body.size());
    out += "Connection: close\r\n\r\n";
    if (!connection.write_all(out)) return;
    std::string_view body = response.body;
    if (response.stall_after) body = body.substr(0, *response.stall_after);
    // A chunk_size of 0 sends the body in one write. For example, 10 bytes in pieces of 4 go as 4,
    // 4 and 2, with a pause between pieces.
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
            // Checked against the size because clear_requests may have emptied the list meanwhile.
            if (index < m_requests.size()) m_requests[index].stalled = std::chrono::steady_clock::now();
        }
        // Holds the connection open with the body unfinished until the server stops, which cuts
        // this pause short.
        pause(std::chrono::hours(1));
    }
}

}  // namespace tessaline::testing
