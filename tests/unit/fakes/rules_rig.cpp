/*
 * ScopedEnv saves a variable's old value and restores it, or unsets it, when it ends. RulesRig
 * starts a loopback server and points two variables at it and at the shared key.
 */
#include "unit/fakes/rules_rig.hpp"

namespace tessaline::testing {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else ::unsetenv(m_name.c_str());
}

const MinisignKey& RulesRig::key() {
    static MinisignKey k;
    return k;
}

// Members are built in declaration order (m_server, server, t, then the two variables), so t
// exists before the variables are set.
RulesRig::RulesRig(const TestCertificates* tls)
    : m_server(tls ? std::make_unique<LoopbackHttpServer>(*tls) : std::make_unique<LoopbackHttpServer>()),
      server(*m_server),
      m_url("TESSALINE_RULES_URL", server.base_url()),
      m_pubkey("TESSALINE_RULES_PUBKEY", key().pubkey_setting()) {}

}  // namespace tessaline::testing
