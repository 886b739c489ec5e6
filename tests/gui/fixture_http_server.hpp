#pragma once
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace tessaline::testing {

// Serves the files of one folder over HTTP on 127.0.0.1, on a port the system picks, from a
// thread of its own (so it answers while the test pumps the GTK loop or blocks).
class FixtureHttpServer {
public:
    explicit FixtureHttpServer(std::filesystem::path root);
    ~FixtureHttpServer();
    FixtureHttpServer(const FixtureHttpServer&) = delete;
    FixtureHttpServer& operator=(const FixtureHttpServer&) = delete;

    // "http://127.0.0.1:PORT" followed by `path` (which begins with "/").
    std::string url(const std::string& path) const;

private:
    void serve();
    void answer(int client);

    std::filesystem::path m_root;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace tessaline::testing
