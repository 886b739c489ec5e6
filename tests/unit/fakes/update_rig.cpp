/*
 * Sets up an updater test. The config points the updater at one endpoint with the release key, a
 * copy of an executable serves as the install target, and the clock and relaunch hooks are ones
 * the test controls. The clock moves only through advance. events parses the update payloads, and
 * call folds command errors into a string. The destructor stops the updater thread before anything
 * it uses is destroyed.
 */
#include "unit/fakes/update_rig.hpp"

namespace tessaline::testing {

Config UpdateRig::config_for(const std::string& endpoint, const std::string& pubkey) {
    Config c = Config::built_in();
    c.updater.endpoints = {endpoint};
    c.updater.pubkey = pubkey;
    c.releases_url = "https://releases.example/tessaline/latest";
    return c;
}

UpdateRig::UpdateRig(std::optional<std::string> endpoint)
    : t(config_for(endpoint.value_or(server.base_url() + "latest.json"), release_key().pubkey_setting())) {
    fs::create_directories(t.dir() / "bin");
    target = t.dir() / "bin" / "tessaline";
    // The copied bytes make a real runnable file, and original keeps them so a test can compare
    // after an install.
    original = read_test_file("/usr/bin/true");
    write_test_file(target, original);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);  // 0750

    UpdateOptions& o = t->state<UpdateState>().options;
    // Trusts the shared authority that signed the loopback server's certificate.
    o.component.root_certificates = TestCertificates::shared().authority_pem();
    o.executable = target;
    // The mutex guards m_now because the updater thread reads the clock while the test thread
    // calls advance.
    o.clock = [this] {
        std::lock_guard l(m_clock_mutex);
        return m_now;
    };
    // relaunches is atomic, so a test can poll it while the updater thread relaunches.
    o.relaunch = [this](const fs::path& executable) {
        relaunched.push_back(executable);
        ++relaunches;
    };
    // The loop is driven by tests that replace these; by default it would wait for hours.
    o.first_delay = std::chrono::hours(24);
}

UpdateRig::~UpdateRig() {
    // The updater thread ends before the App and the server it uses.
    t->state<UpdateState>().updater.stop_and_join();
}

void UpdateRig::publish(const std::string& artefact, const std::string& version) {
    publish_release(server, artefact, version);
}

void UpdateRig::publish_manifest(const ReleaseManifest& manifest) { server.set("/latest.json", {200, manifest.text()}); }

std::vector<Json> UpdateRig::events() {
    std::vector<Json> out;
    for (auto& e : t.web_views.events_named(update_event)) out.push_back(parse_json(e.payload));
    return out;
}

Json UpdateRig::call(const std::string& command, Json args) {
    CommandReply reply = t.call(command, std::move(args));
    // An error becomes the string "ERROR " plus its message, so a test can check a failure with
    // one comparison.
    if (reply.kind == CommandReply::Kind::error) return Json("ERROR " + reply.error);
    return parse_json(reply.json_text);
}

void UpdateRig::advance(std::chrono::milliseconds by) {
    std::lock_guard l(m_clock_mutex);
    // m_now starts one hour past the clock's epoch, and each call moves it by exactly `by`.
    m_now += by;
}

}  // namespace tessaline::testing
