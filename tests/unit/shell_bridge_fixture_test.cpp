#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/config.hpp"
#include "lib/files.hpp"
#include "unit/fakes/fake_platform.hpp"

// The page tests' fake core answers from tests/fixtures; these tests hold the fixtures to the
// real command table and policy, so the page and the core cannot drift apart unnoticed.

namespace tessaline::testing {
namespace {

// Beside this file's folder, wherever the build runs the tests from.
fs::path fixtures_dir() {
    return fs::path(__FILE__).parent_path().parent_path() / "fixtures";
}

// True when `real` has the layout of `expected`: objects with the same keys in the same order,
// lists whose first elements agree, and the same JSON kind elsewhere (null matches anything,
// since a fixture may fill in a value that the core leaves empty and the other way round).
bool same_shape(const Json& real, const Json& expected, std::string& where) {
    if (real.is_null() || expected.is_null()) return true;
    if (real.is_number() && expected.is_number()) return true;
    if (real.type() != expected.type()) {
        where += ": " + describe_json(real) + " where the fixture has " + describe_json(expected);
        return false;
    }
    if (real.is_object()) {
        std::vector<std::string> a, b;
        for (auto it = real.begin(); it != real.end(); ++it) a.push_back(it.key());
        for (auto it = expected.begin(); it != expected.end(); ++it) b.push_back(it.key());
        if (a != b) {
            where += ": keys " + Json(a).dump() + " where the fixture has " + Json(b).dump();
            return false;
        }
        for (const auto& key : a) {
            std::string inner = where + "." + key;
            if (!same_shape(real[key], expected[key], inner)) {
                where = inner;
                return false;
            }
        }
    }
    if (real.is_array() && !real.empty() && !expected.empty()) {
        where += "[0]";
        return same_shape(real[0], expected[0], where);
    }
    return true;
}

TEST(ShellBridgeFixture, EveryRequestIsOneTheCoreReads) {
    auto text = read_file_if_exists(fixtures_dir() / "bridge.json");
    ASSERT_TRUE(text.has_value()) << "missing " << (fixtures_dir() / "bridge.json");
    Json doc = parse_json(*text);
    for (const auto& [name, exchange] : doc.at("exchanges").items()) {
        SCOPED_TRACE(name);
        TestApp t;
        std::string command = exchange.at("command").get<std::string>();
        const CommandEntry* entry = t->commands().find(command);
        if (!entry) {
            ADD_FAILURE() << "the page sends `" << command << "`, which the core does not answer";
            continue;
        }
        const Json& args = exchange.at("args");
        std::vector<std::string> keys;
        for (auto it = args.begin(); it != args.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, entry->keys) << "the page sends other argument keys than the command takes";

        CommandReply reply = t.call(command, args);
        if (exchange.contains("error")) {
            // A failure the page tells apart by its text: the core's must be the same.
            EXPECT_EQ(reply.kind, CommandReply::Kind::error);
            EXPECT_EQ(reply.error, exchange.at("error").get<std::string>());
            continue;
        }
        if (reply.kind == CommandReply::Kind::error) {
            // The fake platform has no main window and no column views, so some commands fail
            // here; an argument error would mean the page sends what the core cannot read.
            EXPECT_EQ(reply.error.rfind("invalid args", 0), std::string::npos) << reply.error;
            continue;
        }
        if (exchange.contains("answerBytes")) {
            EXPECT_EQ(reply.kind, CommandReply::Kind::bytes);
            continue;
        }
        ASSERT_EQ(reply.kind, CommandReply::Kind::json);
        std::string where = "answer";
        EXPECT_TRUE(same_shape(parse_json(reply.json_text), exchange.at("answer"), where)) << where;
    }
}

TEST(ShellBridgeFixture, EveryEventIsOneTheCoreSends) {
    auto text = read_file_if_exists(fixtures_dir() / "bridge.json");
    ASSERT_TRUE(text.has_value());
    Json doc = parse_json(*text);
    for (const auto& [name, fixture_event] : doc.at("events").items()) {
        SCOPED_TRACE(name);
        const Json& exchange = doc.at("exchanges").at(fixture_event.at("after").get<std::string>());
        std::string command = exchange.at("command").get<std::string>();
        TestApp t;
        if (!t->commands().find(command)) {
            ADD_FAILURE() << "the page's `" << command << "` is not a command the core answers";
            continue;
        }
        t.call(command, exchange.at("args"));
        std::string event = fixture_event.at("event").get<std::string>();
        auto sent = t.web_views.events_named(event);
        ASSERT_FALSE(sent.empty()) << command << " sent no " << event;
        std::string where = "payload";
        EXPECT_TRUE(same_shape(parse_json(sent.back().payload), fixture_event.at("payload"), where)) << where;
    }
}

TEST(ShellBridgeFixture, PagePolicyIsTheShippedOne) {
    auto templ = read_file_if_exists(fixtures_dir() / "shell_csp.txt");
    ASSERT_TRUE(templ.has_value());
    std::string expected = *templ;
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' ')) expected.pop_back();
    std::string script = "export const x = 1;\n";
    expected.replace(expected.find("{script-hash}"), 13, sha256_hash_source(script));
    EXPECT_EQ(content_security_policy(script), expected);
}

}  // namespace
}  // namespace tessaline::testing
