#pragma once
#include <filesystem>
#include <string>

namespace tessaline::testing {

namespace fs = std::filesystem;

// A throwaway certificate authority and a server certificate it signed for 127.0.0.1 and
// localhost, made with Debian's `openssl` in a temporary folder and removed with the object.
// Clients under test are handed `authority_pem()` in place of the built-in roots.
class TestCertificates {
public:
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::string& authority_pem() const { return m_authority_pem; }
    fs::path authority_file() const { return m_dir / "ca.pem"; }
    fs::path server_certificate() const { return m_dir / "server.pem"; }
    fs::path server_key() const { return m_dir / "server.key"; }

    // One set for the whole test program: making keys costs a little each time.
    static const TestCertificates& shared();

private:
    fs::path m_dir;
    std::string m_authority_pem;
};

}  // namespace tessaline::testing
