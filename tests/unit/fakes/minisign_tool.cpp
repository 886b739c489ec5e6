/*
 * Wraps the minisign command-line tool for tests. The constructor makes a temporary folder,
 * creates a key pair in it and keeps the public-key file's text, and the destructor deletes the
 * folder along with the secret key. Signing writes the data to a numbered file in that folder,
 * runs minisign on it, reads the signature text back and deletes both files. The shell, write and
 * read helpers throw runtime_error when they fail.
 */
#include "unit/fakes/minisign_tool.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/encoding.hpp"

namespace tessaline::testing {
void run_test_command(const std::string& command) {
    // With all three streams redirected, a command cannot block on reading input or print into the
    // test output.
    std::string full = command + " </dev/null >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

void write_test_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_test_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

MinisignKey::MinisignKey() {
    char templ[] = "/tmp/tessaline-minisign.XXXXXX";
    m_dir = mkdtemp(templ);
    // -W writes the secret key without a password, so later signing needs no input; -f overwrites
    // any existing files.
    run_test_command(fmt::format("minisign -G -W -f -p '{}' -s '{}'", (m_dir / "key.pub").string(), (m_dir / "key.sec").string()));
    m_public_file = read_test_file(m_dir / "key.pub");
}

MinisignKey::~MinisignKey() {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

std::string MinisignKey::pubkey_setting() const { return encode_base64(m_public_file); }

std::string MinisignKey::sign(std::string_view data, bool legacy, const std::string& trusted_comment) const {
    // One counter is shared by every key and thread, so concurrent calls each get their own data
    // file name.
    static std::atomic<int> counter{0};
    fs::path file = m_dir / fmt::format("data-{}", counter++);
    write_test_file(file, data);
    fs::path sig = file;
    sig += ".minisig";
    // The -l flag is passed only for legacy, otherwise an empty argument is passed. The trusted
    // comment sits inside single quotes, like the paths.
    run_test_command(fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t '{}'", legacy ? "-l" : "", (m_dir / "key.sec").string(),
                    file.string(), sig.string(), trusted_comment));
    std::string text = read_test_file(sig);
    // The text is read before removing either file; fs::remove throws if a removal fails.
    fs::remove(file);
    fs::remove(sig);
    return text;
}

std::string MinisignKey::sign_for_server(std::string_view data, bool legacy) const {
    return encode_base64(sign(data, legacy));
}

}  // namespace tessaline::testing
