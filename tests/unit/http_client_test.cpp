/*
 * Runs `HttpClient` against loopback servers, most of them serving https with certificates from a
 * test authority that the client is given as its roots. The tests cover certificate trust, the
 * three `HttpsOnly` modes and their effect on redirects, redirect limits, and a stall limit that
 * ends only silent transfers. They also cover chunk callbacks with and without a content length,
 * body size limits, abandoning a transfer through a stop token, and status text. `failure_of`
 * turns an expected `HttpError` into its failure kind.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lib/http_client.hpp"
#include "lib/owned_thread.hpp"
#include "unit/fakes/loopback_http_server.hpp"
#include "unit/fakes/test_certificates.hpp"

namespace tessaline {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The release client's settings. The connection's limit stays generous: a loaded machine may
// take seconds over a handshake, and only stalls are under test.
HttpClientOptions release_like(std::chrono::milliseconds stall = 30s) {
    // `timeout` is left at zero. The tests below rely on `stall_timeout`, not on it, to end silent
    // transfers.
    HttpClientOptions o;
    o.user_agent = "Tessaline/1.0.1";
    o.timeout = 0ms;
    o.connect_timeout = 30s;
    o.stall_timeout = stall;
    o.https_only = HttpsOnly::always;
    // Giving the test authority as the roots is what lets the client accept the loopback servers'
    // certificates.
    o.root_certificates = TestCertificates::shared().authority_pem();
    return o;
}

// Returns the kind of failure the request raised. If the request succeeds, `ADD_FAILURE` marks the
// test failed but lets it run on, and the caller's comparison then sees `transport`.
HttpFailure failure_of(HttpClient& client, const std::string& url, size_t limit = 1 << 20) {
    try {
        client.get(url, limit);
    } catch (const HttpError& e) {
        return e.failure();
    }
    ADD_FAILURE() << url << " did not fail";
    return HttpFailure::transport;
}

TEST(HttpClient, HttpsAgainstTheGivenAuthorityOnly) {
    LoopbackHttpServer server(TestCertificates::shared());
    server.set("/a", {200, "hello"});
    HttpClient trusting(release_like());
    EXPECT_EQ(trusting.get(server.base_url() + "a", 100), "hello");

    // The built-in roots do not know the test authority.
    HttpClientOptions built_in = release_like();
    built_in.root_certificates.clear();
    HttpClient strict(built_in);
    try {
        strict.get(server.base_url() + "a", 100);
        ADD_FAILURE() << "a server of the test authority was trusted";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.failure(), HttpFailure::transport);
        // The check must find the word "certificate" in the error message.
        EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    }
}

TEST(HttpClient, HttpsOnlyRefusesPlainAddressesAndRedirectsToThem) {
    LoopbackHttpServer plain;
    plain.set("/file", {200, "plain"});
    LoopbackHttpServer secure(TestCertificates::shared());
    // One redirect points to the plain server and one stays on the secure server, so each
    // `HttpsOnly` mode can be checked against both.
    secure.set("/to-plain", {302, "", true, {{"Location", plain.base_url() + "file"}}});
    secure.set("/to-secure", {301, "moved", true, {{"Location", secure.base_url() + "file"}}});
    secure.set("/file", {200, "secure"});

    HttpClient client(release_like());
    EXPECT_EQ(failure_of(client, plain.base_url() + "file"), HttpFailure::transport);
    try {
        client.get(secure.base_url() + "to-plain", 100);
        ADD_FAILURE() << "the redirect to http was followed";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.failure(), HttpFailure::insecure_redirect);
        EXPECT_EQ(std::string(e.what()), "refused a redirect to a non-https address: " + plain.base_url() + "file");
    }
    // The refused redirect never reached the plain server.
    EXPECT_EQ(plain.count("/file"), 0u);
    EXPECT_EQ(client.get(secure.base_url() + "to-secure", 100), "secure");

    // Held to https for redirects only (the rules client), the first address may be plain; a
    // redirect from https to plain http is refused all the same.
    HttpClientOptions redirects = release_like();
    redirects.https_only = HttpsOnly::redirects;
    HttpClient rules_like(redirects);
    EXPECT_EQ(rules_like.get(plain.base_url() + "file", 100), "plain");
    EXPECT_EQ(failure_of(rules_like, secure.base_url() + "to-plain"), HttpFailure::insecure_redirect);
    EXPECT_EQ(plain.count("/file"), 1u);
    EXPECT_EQ(rules_like.get(secure.base_url() + "to-secure", 100), "secure");

    // Without the restriction plain http and its redirects work.
    HttpClientOptions open = release_like();
    open.https_only = HttpsOnly::no;
    HttpClient unrestricted(open);
    // With no restriction, the redirect from https to plain http is followed and the plain body
    // comes back.
    EXPECT_EQ(unrestricted.get(secure.base_url() + "to-plain", 100), "plain");
}

TEST(HttpClient, TooManyRedirectsFail) {
    LoopbackHttpServer server(TestCertificates::shared());
    server.set("/loop", {302, "", true, {{"Location", server.base_url() + "loop"}}});
    HttpClient client(release_like());
    EXPECT_EQ(failure_of(client, server.base_url() + "loop"), HttpFailure::too_many_redirects);
    // The first request plus one for each followed redirect reaches the server, after which the
    // client gives up.
    EXPECT_EQ(server.count("/loop"), static_cast<size_t>(HttpClient::max_redirects + 1));
}

// The stall limit ends a silent transfer but lets a slow one that keeps moving finish, however
// long it takes as a whole.
TEST(HttpClient, StallLimitIsNotAWholeRequestLimit) {
    LoopbackHttpServer server(TestCertificates::shared());
    std::string body(4000, 'x');
    HttpResponse slow{200, body};
    slow.chunk_size = 200;
    // 4000 bytes in 200-byte pieces every 200 ms. No gap reaches the 2 s stall limit even though
    // the whole transfer takes longer.
    slow.chunk_interval = 200ms;  // 20 pieces: about 4 s in all, twice the stall limit
    server.set("/slow", slow);
    HttpResponse stalled{200, body};
    // Sends 100 bytes and then nothing more.
    stalled.stall_after = 100;
    server.set("/stalled", stalled);
    HttpResponse silent{200, body};
    // Nothing at all for 10 s, far beyond the 2 s stall limit.
    silent.delay = 10s;
    server.set("/silent", silent);
    // Two seconds of steady bytes, then none: the stall is timed from the last of them.
    HttpResponse stalled_stream = slow;
    stalled_stream.stall_after = body.size() / 2;
    server.set("/stalled-stream", stalled_stream);

    HttpClient client(release_like(2s));
    EXPECT_EQ(client.get(server.base_url() + "slow", body.size()), body);
    for (const char* path : {"stalled", "silent", "stalled-stream"}) {
        SCOPED_TRACE(path);
        // `slow` succeeds first, and then each of these three must end as a timeout.
        EXPECT_EQ(failure_of(client, server.base_url() + path), HttpFailure::timeout);
        // From the last byte, or the request's arrival: the connection and its handshake,
        // seconds long on a loaded machine, are no part of the stall.
        auto seen = server.requests().back();
        // Time since the last byte, or since the request arrived when no byte was sent, must stay
        // under 5 s against a 2 s limit. This shows that the stall is timed from there and not
        // from the start of the connection.
        EXPECT_LT(std::chrono::steady_clock::now() - seen.stalled.value_or(seen.received), 5s);
    }
}

TEST(HttpClient, ChunksAreReportedWithTheContentLength) {
    LoopbackHttpServer server(TestCertificates::shared());
    std::string body(10000, 'y');
    HttpResponse with_length{200, body};
    with_length.chunk_size = 1000;
    with_length.chunk_interval = 5ms;
    server.set("/with", with_length);
    HttpResponse without_length = with_length;
    without_length.send_length = false;
    server.set("/without", without_length);

    HttpClient client(release_like());
    for (auto [path, length] : {std::pair<const char*, std::optional<uint64_t>>{"with", 10000}, {"without", std::nullopt}}) {
        SCOPED_TRACE(path);
        size_t sum = 0;
        std::vector<std::optional<uint64_t>> lengths;
        HttpGet get;
        get.limit = body.size();
        get.headers = {"Accept: application/octet-stream"};
        // Called for each piece with its byte count and the announced length. The sum must equal
        // the body, and the length is 10000 with a `Content-Length` header or `nullopt` without
        // one.
        get.on_chunk = [&](size_t n, std::optional<uint64_t> content_length) {
            sum += n;
            lengths.push_back(content_length);
        };
        EXPECT_EQ(client.get(server.base_url() + path, get), body);
        EXPECT_EQ(sum, body.size());
        ASSERT_FALSE(lengths.empty());
        for (auto& l : lengths) EXPECT_EQ(l, length);
    }
    // Every request, to either path, must have carried the extra header set in `get.headers`.
    for (auto& request : server.requests())
        EXPECT_NE(request.head.find("\r\nAccept: application/octet-stream"), std::string::npos) << request.head;
}

// The limit is inclusive: 101 bytes fail as `too_large` whether the length is announced or found
// while reading, and exactly 100 bytes are returned.
TEST(HttpClient, BodiesOverTheLimitFailWithOrWithoutALength) {
    LoopbackHttpServer server(TestCertificates::shared());
    server.set("/with", {200, std::string(101, 'z')});
    server.set("/without", {200, std::string(101, 'z'), false});
    server.set("/exact", {200, std::string(100, 'z'), false});
    HttpClient client(release_like());
    EXPECT_EQ(failure_of(client, server.base_url() + "with", 100), HttpFailure::too_large);
    EXPECT_EQ(failure_of(client, server.base_url() + "without", 100), HttpFailure::too_large);
    EXPECT_EQ(client.get(server.base_url() + "exact", 100).size(), 100u);
}

TEST(HttpClient, AStopAbandonsATransferSoon) {
    LoopbackHttpServer server(TestCertificates::shared());
    HttpResponse stalled{200, std::string(1000, 's')};
    // After 10 bytes the server goes silent. With the 30 s stall limit, only the stop can end the
    // transfer quickly.
    stalled.stall_after = 10;
    server.set("/stalled", stalled);
    HttpClient client(release_like());
    std::stop_source stop;
    HttpGet get;
    get.limit = 1000;
    get.stop = stop.get_token();
    // Requests the stop after 300 ms, provided its own sleep is not interrupted first by the
    // thread's stop token.
    OwnedThread stopper("test-stopper", [&](std::stop_token token) {
        if (sleep_unless_stopped(token, 300ms)) stop.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    try {
        client.get(server.base_url() + "stalled", get);
        ADD_FAILURE() << "the transfer was not stopped";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.failure(), HttpFailure::stopped);
    }
    // The call must return within 5 s, far below the 30 s stall limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Known codes get their reason phrase after the number. 418 is returned as the bare number.
TEST(HttpClient, StatusWithReason) {
    for (auto [code, text] : {std::pair<long, const char*>{404, "404 Not Found"}, {500, "500 Internal Server Error"},
                              {503, "503 Service Unavailable"}, {418, "418"}}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(status_with_reason(code), text);
    }
}

}  // namespace
}  // namespace tessaline
