#pragma once
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/loopback_http_server.hpp"
#include "unit/fakes/minisign_tool.hpp"

namespace tessaline::testing {

// Sets an environment variable for its lifetime and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A rules server on loopback (speaking https when given certificates), a throwaway key shared by
// the whole test program, and an App whose rules settings point at them.
class RulesRig {
    std::unique_ptr<LoopbackHttpServer> m_server;

public:
    explicit RulesRig(const TestCertificates* tls = nullptr);
    static const MinisignKey& key();
    fs::path rules() { return t.dir() / "rules"; }

    LoopbackHttpServer& server;
    TestApp t;

private:
    ScopedEnv m_url;
    ScopedEnv m_pubkey;
};

}  // namespace tessaline::testing
