/*
 * Generates a throwaway certificate authority with openssl in a temporary folder. It then makes a
 * key and request for localhost and signs a server certificate whose subjectAltName names
 * localhost and 127.0.0.1. Only the authority's PEM is kept in memory; the other files are used by
 * path until the destructor removes the folder.
 */
#include "unit/fakes/test_certificates.hpp"

#include <fmt/format.h>
#include <unistd.h>


#include "unit/fakes/minisign_tool.hpp"

namespace tessaline::testing {
TestCertificates::TestCertificates() {
    char templ[] = "/tmp/tessaline-certs.XXXXXX";
    m_dir = mkdtemp(templ);
    auto at = [&](const char* name) { return (m_dir / name).string(); };
    // -nodes leaves the keys unencrypted, so no command asks for input. -days 2 keeps the
    // authority valid for two days.
    run_test_command(fmt::format("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                    "-subj /CN=Tessaline-test-authority -keyout '{}' -out '{}'",
                    at("ca.key"), at("ca.pem")));
    run_test_command(fmt::format("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost "
                    "-keyout '{}' -out '{}'",
                    at("server.key"), at("server.csr")));
    write_test_file(m_dir / "server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    // -CAcreateserial writes the serial file into the same folder, so the destructor removes it
    // too.
    run_test_command(fmt::format("openssl x509 -req -in '{}' -CA '{}' -CAkey '{}' -CAcreateserial -days 2 -extfile '{}' -out '{}'",
                    at("server.csr"), at("ca.pem"), at("ca.key"), at("server.ext"), at("server.pem")));
    m_authority_pem = read_test_file(m_dir / "ca.pem");
}

TestCertificates::~TestCertificates() {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

// A function-local static is built once on first call and destroyed at program exit.
const TestCertificates& TestCertificates::shared() {
    static TestCertificates certificates;
    return certificates;
}

}  // namespace tessaline::testing
