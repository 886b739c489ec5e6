#include "unit/fakes/rules_fixture.hpp"

#include "lib/encoding.hpp"
#include "lib/json.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline::testing {

std::map<std::string, std::string> fixture_bundle_files(const std::string& tag) {
    std::map<std::string, std::string> files;
    for (auto& f : bundled_files()) files[f.path] = "/* " + f.path + " " + tag + " */\n";
    return files;
}

std::string fixture_manifest(uint64_t version, const std::map<std::string, std::string>& files, const std::string& app,
                             uint32_t format) {
    Json m;
    m["format"] = format;
    m["version"] = version;
    m["generated"] = "fixture " + std::to_string(version);
    m["app"] = app;
    Json entries = Json::object();
    for (auto& [path, text] : files) entries[path] = Json{{"sha256", sha256_hex(text)}, {"size", text.size()}};
    m["files"] = entries;
    return to_compact(m);
}

}  // namespace tessaline::testing
