// How long the checks of a rules refresh take: the minisign check and strict reading of a
// manifest (a usual one and one at the 1 MiB limit), and the digest of lists the size of the built-in filter lists.
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "lib/encoding.hpp"
#include "lib/json.hpp"
#include "rules/rules_bundle.hpp"
#include "rules/verify.hpp"

using namespace tessaline;

namespace {

std::string bytes(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A throwaway key and minisign files made in memory ("ED": the BLAKE2b-512 digest is signed).
struct Signer {
    // The same 8 random id bytes go into the public key and every signature, so the two match.
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], id[8];
    Signer() {
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id, sizeof id);
    }
    std::string pubkey_setting() const {
        // Two layers of base64: the inner one encodes the key blob, the outer one the whole
        // two-line key file.
        return encode_base64("untrusted comment: bench\n" + encode_base64("Ed" + bytes(id, 8) + bytes(pk, 32)) + "\n");
    }
    std::string sign_for_server(const std::string& data) const {
        unsigned char digest[64], sig[64], global[64];
        crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        // Only the 64-byte digest is signed, not the data, as the "ED" tag says.
        crypto_sign_detached(sig, nullptr, digest, 64, sk);
        std::string comment = "bench";
        std::string signed_comment = bytes(sig, 64) + comment;
        // The second signature covers the first signature followed by the trusted comment, so the
        // comment cannot be changed without the key.
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                             signed_comment.size(), sk);
        return encode_base64("untrusted comment: bench\n" + encode_base64("ED" + bytes(id, 8) + bytes(sig, 64)) +
                             "\ntrusted comment: " + comment + "\n" + encode_base64(bytes(global, 64)) + "\n");
    }
};

// The whole loop is timed with the steady clock and divided by n, so n must be above zero.
template <class F>
double micros_per_call(int n, F&& f) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) f();
    auto d = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::micro>(d).count() / n;
}

}  // namespace

int main() {
    // sodium_init must succeed before the key pair and random id are made; if it fails, the run
    // ends with exit status 1.
    if (sodium_init() < 0) return 1;
    Signer signer;
    Json m;
    m["format"] = 1;
    m["version"] = 202700000000ULL;
    m["generated"] = "bench";
    m["app"] = ">=1.0.0, <2";
    Json files = Json::object();
    // Each bundled file gets its sha256 and size under its path, as a real manifest lists them.
    for (auto& f : bundled_files()) files[f.path] = Json{{"sha256", sha256_hex(*f.text)}, {"size", f.text->size()}};
    m["files"] = files;
    std::string usual = to_compact(m);
    // Pads with spaces to exactly 1,048,576 bytes; this needs the usual manifest to be smaller
    // than that.
    std::string largest = usual + std::string(1'048'576 - usual.size(), ' ');
    std::string key = signer.pubkey_setting();
    // Both signatures are made before timing, so only the checks are measured.
    std::string sig_usual = signer.sign_for_server(usual);
    std::string sig_largest = signer.sign_for_server(largest);

    // Larger inputs get fewer calls; each result is thrown away, since only the time is wanted.
    double verify_usual = micros_per_call(2000, [&] { verify_manifest(key, usual, sig_usual); });
    double verify_largest = micros_per_call(200, [&] { verify_manifest(key, largest, sig_largest); });
    double read_usual = micros_per_call(20000, [&] { read_manifest(usual); });
    // The published lists' sizes in the built-in copy.
    const std::string easylist(2'216'105, '!'), easyprivacy(1'510'806, '!');
    // Each call hashes both lists, 2,216,105 + 1,510,806 = 3,726,911 bytes.
    double digest_lists = micros_per_call(20, [&] {
        sha256_hex(easylist);
        sha256_hex(easyprivacy);
    });
    std::printf("verify_manifest, %zu-byte manifest:   %8.1f us\n", usual.size(), verify_usual);
    std::printf("verify_manifest, 1 MiB manifest:      %8.1f us\n", verify_largest);
    std::printf("read_manifest alone, %zu bytes:       %8.1f us\n", usual.size(), read_usual);
    std::printf("sha256 of two lists, %zu bytes:   %8.1f us\n", easylist.size() + easyprivacy.size(), digest_lists);
    return 0;
}
