#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessaline::testing {

struct HttpResponse {
    int status = 200;
    std::string body;
    bool send_length = true;  // false: no Content-Length; the closed connection ends the body
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::chrono::milliseconds delay{0};  // waited before answering
    // The body in pieces of `chunk_size` bytes with `chunk_interval` between them (0: at once).
    size_t chunk_size = 0;
    std::chrono::milliseconds chunk_interval{0};
    // Sends this many bytes of the body (in pieces as above), then holds the connection open
    // without a word.
    std::optional<size_t> stall_after = std::nullopt;
    // A 200 answer that serves a request's one byte range as a 206, as a media file's server
    // does (a media player asks for parts of the file).
    bool byte_ranges = false;
};

struct HttpRequestSeen {
    std::string method;
    std::string path;  // the request target, query included
    std::string user_agent;
    std::string head;  // the request line and headers as received
    std::string body;  // by Content-Length or chunked; empty on a path that only counts
    size_t body_bytes = 0;  // the body's length, kept also where the body is not
    std::chrono::steady_clock::time_point received;  // when the head was read, after any handshake
    std::chrono::steady_clock::time_point read;      // when the body was read
    // When the last byte before a stall went out.
    std::optional<std::chrono::steady_clock::time_point> stalled;
};

class TestCertificates;

// An HTTP/1.1 server on 127.0.0.1 at a port the system picks, answering from a table of paths
// (a query does not change the route), then from the fallback, else 404; one thread per
// connection, one request per connection. Given test certificates it speaks https only.
class LoopbackHttpServer {
public:
    // Answers a request no route matched; nullopt: 404. Runs on the connection's thread.
    using Fallback = std::function<std::optional<HttpResponse>(const HttpRequestSeen&)>;

    LoopbackHttpServer();
    explicit LoopbackHttpServer(const TestCertificates& tls);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:PORT/" (or "https://...")
    int port() const { return m_port; }
    void set(const std::string& path, HttpResponse response);
    void remove(const std::string& path);
    void set_fallback(Fallback fallback);
    // Requests to `path` keep only their body's length: a large upload never piles up here.
    void count_only(const std::string& path);
    std::vector<HttpRequestSeen> requests();
    size_t count(const std::string& path);
    size_t count_prefix(const std::string& prefix);
    void clear_requests();

private:
    void start();
    void accept_loop();
    void serve(int fd);
    struct Tls;
    struct Connection;
    struct Worker;
    void answer(Connection& connection);
    void forget(int fd);
    // Waits unless the server is stopping; false when it is.
    bool pause(std::chrono::milliseconds duration);

    std::unique_ptr<Tls> m_tls;

    int m_listen = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_stop_cv;
    bool m_stopping = false;
    std::map<std::string, HttpResponse> m_routes;
    std::set<std::string> m_counted;
    Fallback m_fallback;
    std::vector<HttpRequestSeen> m_requests;
    // Connections being served, shut down when the server stops so no read outlives it.
    std::set<int> m_open;
    std::list<Worker> m_workers;
    std::thread m_acceptor;
};

}  // namespace tessaline::testing
