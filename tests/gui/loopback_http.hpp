#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tessaline::testing {

// A tiny HTTP/1.0 server on 127.0.0.1 at a port the system picks. It answers GET requests from
// a table of path -> (content type, body) and counts every path it was asked for.
class LoopbackHttp {
public:
    struct Page {
        std::string type;
        std::string body;
    };

    explicit LoopbackHttp(std::map<std::string, Page> pages) : m_pages(std::move(pages)) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        listen(m_fd, 16);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackHttp() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    int hits(const std::string& path) {
        std::lock_guard l(m_mutex);
        auto it = m_hits.find(path);
        return it == m_hits.end() ? 0 : it->second;
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            auto start = request.find(' ');
            auto end = request.find(' ', start + 1);
            std::string path = start == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
            std::string response;
            {
                std::lock_guard l(m_mutex);
                ++m_hits[path];
                auto it = m_pages.find(path);
                if (it == m_pages.end()) {
                    response = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                } else {
                    response = "HTTP/1.0 200 OK\r\nContent-Type: " + it->second.type +
                               "\r\nCache-Control: no-store\r\nContent-Length: " +
                               std::to_string(it->second.body.size()) + "\r\nConnection: close\r\n\r\n" +
                               it->second.body;
                }
            }
            send(c, response.data(), response.size(), MSG_NOSIGNAL);
            close(c);
        }
    }

    std::map<std::string, Page> m_pages;
    std::map<std::string, int> m_hits;
    std::mutex m_mutex;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace tessaline::testing
