/*
 * Tests the sentences shown to the user for update errors, built from an error kind and its raw
 * text. update_error_message phrases an error after a check. install_error_message phrases it
 * after an installation attempt and names the host of the release's download address.
 * not_started_message covers a version that was installed but failed to launch. The cases pin the
 * trimming, capitalising and closing period applied to the raw text.
 */
#include <gtest/gtest.h>

#include "update/update_texts.hpp"

namespace tessaline {
namespace {

// A 1.0.2 release whose download address, the source of the host that install_error_message names,
// is the only part callers vary.
Release release_at(const std::string& url) {
    Release r;
    r.version = semver::Version::parse("1.0.2");
    r.url = url;
    return r;
}

// What the user reads for each error, after a check and after an installation: sentences,
// with no raw text, no host that was not asked and no word of a check during an installation.
TEST(UpdateTexts, ErrorMessagesByStep) {
    // Lead sentence put before a signature error's raw text; its trailing space lets the raw text
    // follow directly.
    const std::string not_signed = "The downloaded update is not signed by Tessaline's release key and was discarded. ";
    const Release release = release_at("https://downloads.example.org/tessaline-1.0.2");
    // Manifest and platform errors drop the raw text and read the same after both steps. Network
    // errors differ by step: a check names the checked service, and an install names the download
    // host. The other kinds turn the raw text into a sentence.
    struct Case {
        const char* name;
        UpdateErrorKind kind;
        // The raw error is trimmed. Its first character is raised to upper case only when it is a
        // lower-case letter, so "1.0.0" stays as is. A period is added unless the text already
        // ends in one.
        std::string text;
        std::string after_check;
        std::string after_install;
    } cases[] = {
        {"no manifest", UpdateErrorKind::no_manifest, "http status: 404",
         "No release manifest was found: the latest release has no latest.json yet.",
         "No release manifest was found: the latest release has no latest.json yet."},
        {"no build for the platform", UpdateErrorKind::no_platform, "the release 1.0.2 has no entry for linux-x86_64",
         "This release has no build for your platform. Download it by hand if one appears later.",
         "This release has no build for your platform. Download it by hand if one appears later."},
        {"a failure status", UpdateErrorKind::network, "Download request failed with status: 404 Not Found",
         "Could not reach GitHub to check for updates. Download request failed with status: 404 Not Found.",
         "The update could not be downloaded from downloads.example.org. Download request failed with status: 404 Not "
         "Found."},
        {"a time-out", UpdateErrorKind::network, "timeout: Operation timed out after 30000 milliseconds",
         "Could not reach GitHub to check for updates. Timeout: Operation timed out after 30000 milliseconds.",
         "The update could not be downloaded from downloads.example.org. Timeout: Operation timed out after 30000 "
         "milliseconds."},
        {"a signature in lower case", UpdateErrorKind::signature,
         "the signature does not name version 1.0.2 (trusted comment: version:1.0.0 file:tessaline)",
         not_signed + "The signature does not name version 1.0.2 (trusted comment: version:1.0.0 file:tessaline).",
         not_signed + "The signature does not name version 1.0.2 (trusted comment: version:1.0.0 file:tessaline)."},
        {"a text that ends its own sentence", UpdateErrorKind::signature, "The signature verification failed.",
         not_signed + "The signature verification failed.", not_signed + "The signature verification failed."},
        {"another error", UpdateErrorKind::other, "the program is ending", "The program is ending.",
         "The program is ending."},
        {"white space around", UpdateErrorKind::other, "  cannot write the new version: No space left on device\n",
         "Cannot write the new version: No space left on device.",
         "Cannot write the new version: No space left on device."},
        {"a text not in a Latin letter", UpdateErrorKind::other, "1.0.0 is not newer than the running 1.0.1",
         "1.0.0 is not newer than the running 1.0.1.", "1.0.0 is not newer than the running 1.0.1."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same error goes to both functions so each case shows the wording after a check and
        // after an install side by side.
        UpdateError error(c.kind, c.text);
        EXPECT_EQ(update_error_message(error), c.after_check);
        EXPECT_EQ(install_error_message(error, release), c.after_install);
    }
}

// The host named is the one of the address that was asked, never one of the message's own.
TEST(UpdateTexts, ADownloadFailureNamesTheHostItAsked) {
    // The host is lower-cased and stripped of user and port, as the Mirror.Example case shows. An
    // unparsable address or an empty host drops the host clause entirely.
    struct Case {
        std::string url;
        std::string lead;
    } cases[] = {
        {"https://github.com/hadrow/tessaline/releases/download/v1.0.2/tessaline",
         "The update could not be downloaded from github.com. "},
        {"https://127.0.0.1:8443/download/tessaline", "The update could not be downloaded from 127.0.0.1. "},
        {"https://user@Mirror.Example:443/t", "The update could not be downloaded from mirror.example. "},
        {"not an address", "The update could not be downloaded. "},
        {"https:///no-host", "The update could not be downloaded. "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The raw text names a different host, objects.example, which must not appear in the lead.
        UpdateError error(UpdateErrorKind::network, "Failed to connect to objects.example port 443: Connection refused");
        EXPECT_EQ(install_error_message(error, release_at(c.url)),
                  c.lead + "Failed to connect to objects.example port 443: Connection refused.");
    }
}

// Unlike the error messages above, the raw text is trimmed and loses one closing period but keeps
// a lower-case start. It sits between the version sentence and the request to start again.
TEST(UpdateTexts, InstalledButNotStarted) {
    struct Case {
        std::string error;
        std::string message;
    } cases[] = {
        {"Exec format error (os error 8)",
         "Tessaline 1.0.2 was installed but could not be started: Exec format error (os error 8). Start Tessaline again."},
        {"Permission denied.",
         "Tessaline 1.0.2 was installed but could not be started: Permission denied. Start Tessaline again."},
        {" cannot read /proc/self/cmdline: No such file or directory \n",
         "Tessaline 1.0.2 was installed but could not be started: cannot read /proc/self/cmdline: No such file or "
         "directory. Start Tessaline again."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The version comes in as text rather than from a Release.
        EXPECT_EQ(not_started_message("1.0.2", c.error), c.message);
    }
}

}  // namespace
}  // namespace tessaline
