#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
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
};

struct HttpRequestSeen {
    std::string path;
    std::string user_agent;
};

// An HTTP/1.1 server on 127.0.0.1 at a port the system picks, answering from a table of paths
// (404 for the rest), one thread per connection, one request per connection.
class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:PORT/"
    void set(const std::string& path, HttpResponse response);
    void remove(const std::string& path);
    std::vector<HttpRequestSeen> requests();
    size_t count(const std::string& path);
    size_t count_prefix(const std::string& prefix);
    void clear_requests();

private:
    void accept_loop();
    void serve(int fd);

    int m_listen = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_stop_cv;
    bool m_stopping = false;
    std::map<std::string, HttpResponse> m_routes;
    std::vector<HttpRequestSeen> m_requests;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

}  // namespace tessaline::testing
