#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaline::testing {

namespace fs = std::filesystem;

// A throwaway minisign key pair made with Debian's `minisign` in a temporary folder, removed
// with the object. Nothing secret outlives the test.
class MinisignKey {
public:
    MinisignKey();
    ~MinisignKey();
    MinisignKey(const MinisignKey&) = delete;
    MinisignKey& operator=(const MinisignKey&) = delete;

    // The public-key file's text, and the setting form: base64 of that text.
    const std::string& public_key_file() const { return m_public_file; }
    std::string pubkey_setting() const;

    // Signs `data`: the prehashed "ED" form, or the legacy "Ed" form. Answers the signature
    // file's text.
    std::string sign(std::string_view data, bool legacy = false, const std::string& trusted_comment = "fixture") const;
    // The signature file as the rules server publishes it: base64 of its text.
    std::string sign_for_server(std::string_view data, bool legacy = false) const;

private:
    fs::path m_dir;
    std::string m_public_file;
};

// Runs a shell command quietly; throws when it fails (test helpers).
void run_test_command(const std::string& command);
// Writes a file and reads one whole (test helpers).
void write_test_file(const fs::path& path, std::string_view bytes);
std::string read_test_file(const fs::path& path);

}  // namespace tessaline::testing
