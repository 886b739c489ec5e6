// The loopback server is what the network and fixture-site tests stand on: a request it misreads
// would fail (or pass) them for the wrong reason.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/http_client.hpp"
#include "unit/fakes/loopback_http_server.hpp"
#include "unit/fakes/test_certificates.hpp"

namespace tessaline {
namespace {

using namespace testing;

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Sends `request` as it is and reads the answer until the server closes.
std::string exchange(int port, std::string_view request) {
    int fd = connect_to(port);
    // `send` may take only part of the buffer, so the loop drops what was sent and sends the rest.
    // MSG_NOSIGNAL makes a peer that has already closed give an error instead of raising SIGPIPE,
    // which would end the whole test process.
    while (!request.empty()) {
        ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // A zero or failed send stops sending, and the answer read below still shows what the
        // server made of the part it received.
        if (n <= 0) break;
        request.remove_prefix(static_cast<size_t>(n));
    }
    std::string answer;
    char buf[4096];
    // Reads until `recv` returns 0 or an error, so the answer is complete only because the server
    // closes each connection after it answers.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

TEST(LoopbackHttpServer, ReadsTheRequestAndAnswersFromRouteFallbackOr404) {
    LoopbackHttpServer server;
    server.set("/page", {200, "routed"});
    server.set_fallback([](const HttpRequestSeen& r) -> std::optional<HttpResponse> {
        if (r.path.starts_with("/fallback")) return HttpResponse{204, ""};
        return std::nullopt;
    });
    // 3 << 20 is 3,145,728 bytes, enough that the body arrives over many reads. Every 997th byte
    // becomes a letter from a to z, so a lost or reordered piece changes the content and not only
    // the length.
    std::string large(3 << 20, 'x');
    for (size_t i = 0; i < large.size(); i += 997) large[i] = static_cast<char>('a' + i % 26);
    struct Case {
        std::string what;
        std::string request;
        std::string status_line;
        std::string method;
        std::string path;
        std::string body;
    } cases[] = {
        {"a query keeps the route", "GET /page?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200", "GET", "/page?x=1", ""},
        {"a body by its length", "POST /page HTTP/1.1\r\ncontent-length: 5\r\n\r\nhello", "HTTP/1.1 200", "POST", "/page",
         "hello"},
        {"a large body by its length",
         "PUT /page HTTP/1.1\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large, "HTTP/1.1 200",
         "PUT", "/page", large},
        {"a chunked body with an extension and a trailer",
         "POST /page HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\nA\r\n world, 10\r\n0\r\nX-Sum: "
         "1\r\n\r\n",
         "HTTP/1.1 200", "POST", "/page", "hello world, 10"},
        {"the fallback answers a path without a route", "POST /fallback/x HTTP/1.1\r\nContent-Length: 2\r\n\r\nab",
         "HTTP/1.1 204", "POST", "/fallback/x", "ab"},
        {"neither a route nor the fallback", "GET /missing HTTP/1.1\r\n\r\n", "HTTP/1.1 404", "GET", "/missing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing first means `seen` holds only this exchange's request, which the size check at
        // 211 relies on.
        server.clear_requests();
        std::string answer = exchange(server.port(), c.request);
        EXPECT_TRUE(answer.starts_with(c.status_line)) << answer.substr(0, 200);
        // A response without a body says no length either.
        if (c.status_line.ends_with("204")) {
            EXPECT_EQ(answer.find("Content-Length"), std::string::npos) << answer;
        }
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].path, c.path);
        // The sizes are compared first, and the bodies are compared through EXPECT_TRUE. A
        // mismatch on the 3 MiB case therefore prints two numbers, not two copies of the body.
        EXPECT_EQ(seen[0].body.size(), c.body.size());
        EXPECT_TRUE(seen[0].body == c.body);
    }
}

// A media player reads a file in parts: the range it names, and nothing else.
TEST(LoopbackHttpServer, AnswersOneByteRangeOfAFile) {
    LoopbackHttpServer server;
    HttpResponse file{200, "0123456789"};
    // The route serves the ten-byte body in parts only when `byte_ranges` is set. Each case below
    // sends at most one Range header on a new connection.
    file.byte_ranges = true;
    server.set("/clip", file);
    struct Case {
        std::string what;
        std::string range;  // the header's value; empty: none
        std::string status_line;
        std::string content_range;  // empty: none
        std::string body;
    } cases[] = {
        {"no range: the whole file", "", "HTTP/1.1 200", "", "0123456789"},
        {"from an offset to the end", "bytes=4-", "HTTP/1.1 206", "bytes 4-9/10", "456789"},
        {"a closed range", "bytes=2-5", "HTTP/1.1 206", "bytes 2-5/10", "2345"},
        {"a range past the end is cut at the end", "bytes=8-20", "HTTP/1.1 206", "bytes 8-9/10", "89"},
        {"the last bytes", "bytes=-3", "HTTP/1.1 206", "bytes 7-9/10", "789"},
        {"a start past the end", "bytes=10-", "HTTP/1.1 416", "bytes */10", ""},
        {"several ranges: the whole file", "bytes=0-1,4-5", "HTTP/1.1 200", "", "0123456789"},
        {"another unit: the whole file", "items=0-1", "HTTP/1.1 200", "", "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string head = "GET /clip HTTP/1.1\r\nHost: h\r\n";
        if (!c.range.empty()) head += "Range: " + c.range + "\r\n";
        std::string answer = exchange(server.port(), head + "\r\n");
        EXPECT_TRUE(answer.starts_with(c.status_line)) << answer;
        EXPECT_NE(answer.find("\r\nAccept-Ranges: bytes\r\n"), std::string::npos) << answer;
        if (c.content_range.empty()) {
            EXPECT_EQ(answer.find("Content-Range"), std::string::npos) << answer;
        } else {
            EXPECT_NE(answer.find("\r\nContent-Range: " + c.content_range + "\r\n"), std::string::npos) << answer;
        }
        // The length is that of the part sent. For example, bytes=2-5 gives "2345", so
        // Content-Length is 4, and the 416 case expects 0.
        EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos)
            << answer;
        // The body is whatever follows the blank line that ends the head. With an empty body, this
        // checks only that the head ends the answer.
        EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.body)) << answer;
    }
}

// A client that connects and says nothing (a browser's spare connection) must not keep the
// server from stopping: the TLS handshake would wait for it for ever.
TEST(LoopbackHttpServer, StopsWhileAClientSaysNothing) {
    auto server = std::make_unique<LoopbackHttpServer>(TestCertificates::shared());
    server->set("/a", {200, "a"});
    // This connection is opened first and never written to, so the server is serving it when the
    // later request is answered.
    int silent = connect_to(server->port());
    // Connections are taken in turn: once a later one is answered, the silent one is being served.
    HttpClientOptions options;
    options.root_certificates = TestCertificates::shared().authority_pem();
    HttpClient client(options);
    EXPECT_EQ(client.get(server->base_url() + "a", 10), "a");
    // Destroying the server while `silent` is still open is the actual check: the test finishes
    // only if the destructor returns without waiting for that client.
    server.reset();
    ::close(silent);
}

}  // namespace
}  // namespace tessaline
