/*
 * Turns update errors into the sentences the page shows. fixed_message answers no_manifest,
 * no_platform and signature with set texts, whether the check or the installation failed. The
 * check and install variants then add their own lead only for network errors, and every other
 * error passes its own text through as_sentence.
 */
#include "update/update_texts.hpp"

#include <fmt/format.h>

#include <optional>

#include "columns/url.hpp"
#include "lib/encoding.hpp"

namespace tessaline {
namespace {

constexpr const char* not_signed_lead =
    "The downloaded update is not signed by Tessaline's release key and was discarded. ";

bool ends_a_sentence(std::string_view text) {
    // The ellipsis character also counts as an ending, so no full stop is added after it.
    return text.ends_with('.') || text.ends_with('!') || text.ends_with('?') || text.ends_with("\u2026");
}

// The texts that stand alone, whatever the step.
std::optional<std::string> fixed_message(const UpdateError& error) {
    switch (error.kind()) {
        case UpdateErrorKind::no_manifest:
            return "No release manifest was found: the latest release has no latest.json yet.";
        case UpdateErrorKind::no_platform:
            return "This release has no build for your platform. Download it by hand if one appears later.";
        // The verifier's reason follows the fixed lead, so the page shows both that the file was
        // discarded and why.
        case UpdateErrorKind::signature: return not_signed_lead + as_sentence(error.what());
        default: return std::nullopt;
    }
}

}  // namespace

std::string as_sentence(std::string_view text) {
    std::string out(trim_whitespace(text));
    if (out.empty()) return out;
    // Only an ASCII lower-case first byte is raised; any other first character stays. Example: "
    // connection reset " becomes "Connection reset.".
    if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    if (!ends_a_sentence(out)) out += '.';
    return out;
}

std::string update_error_message(const UpdateError& error) {
    if (auto fixed = fixed_message(error)) return *fixed;
    if (error.kind() == UpdateErrorKind::network)
        return "Could not reach GitHub to check for updates. " + as_sentence(error.what());
    return as_sentence(error.what());
}

std::string install_error_message(const UpdateError& error, const Release& release) {
    if (auto fixed = fixed_message(error)) return *fixed;
    // Only a network failure gets the host lead; other kinds keep their own text.
    if (error.kind() != UpdateErrorKind::network) return as_sentence(error.what());
    std::optional<std::string> host;
    try {
        // A parse failure, or an address without a host, leaves `host` empty and selects the
        // shorter lead.
        host = parse_url(release.url).host;
    } catch (const Error&) {
        // An address without a readable host is not named.
    }
    std::string lead = host ? fmt::format("The update could not be downloaded from {}. ", *host)
                            : std::string("The update could not be downloaded. ");
    return lead + as_sentence(error.what());
}

std::string not_started_message(const std::string& version, std::string_view error) {
    std::string reason(trim_whitespace(error));
    while (reason.ends_with('.')) reason.pop_back();  // the text's own full stop would double ours
    return fmt::format("Tessaline {} was installed but could not be started: {}. Start Tessaline again.", version,
                       reason);
}

}  // namespace tessaline
