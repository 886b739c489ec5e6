/*
 * Feeds hostile input to four readers: the corkboard layout file, general JSON bodies, the rules
 * manifest and addresses. Each reader is wrapped to one `Reader` signature that returns a one-line
 * text. The loop turns a thrown `Error` into `"refused: "` plus its message and compares it with
 * the row's expected outcome. An expected outcome ending in `...` is compared by its prefix only.
 * The cases check nesting limits, repeated keys, NUL characters, trailing text and escaped or
 * unusual host names.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>

#include "columns/corkboard_store.hpp"
#include "columns/url.hpp"
#include "lib/json.hpp"
#include "rules/manifest.hpp"

namespace tessaline {
namespace {

// Each reader answers "ok: " and what it read, or "refused: " and its error.
using Reader = std::function<std::string(const std::string& input)>;

// Reports the ids of the columns kept and every column dropped, with its reason, in the order the
// callback gave them.
std::string corkboard_reader(const std::string& text) {
    std::vector<std::string> dropped;
    // `read_corkboard` calls back once per dropped column entry rather than refusing the whole
    // board.
    Corkboard board = read_corkboard(text, [&](const std::string& entry, const std::string& reason) {
        // Written out as the start-up warning does.
        dropped.push_back(fmt::format("{} ({})", entry, reason));
    });
    std::vector<std::string> ids;
    for (auto& c : board.columns) ids.push_back(c.id);
    return fmt::format("ok: [{}] dropped [{}]", fmt::join(ids, " "), fmt::join(dropped, "; "));
}

// Only the first 60 characters of the compact form are kept. For 127 nested arrays around `1`,
// that is sixty `[` and nothing else, which `nested_arrays(60).substr(0, 60)` reproduces.
std::string json_reader(const std::string& text) { return "ok: " + to_compact(parse_json(text)).substr(0, 60); }

std::string manifest_reader(const std::string& text) {
    Manifest m = read_manifest(text);
    return fmt::format("ok: version {}", m.version);
}

// Shows the address as the parser normalized it, for example with the scheme and host in lower
// case and an international name in its `xn--` form, plus the host, or `none` when there is none.
std::string address_reader(const std::string& text) {
    Url url = parse_url(text);
    return fmt::format("ok: {} host {}", url.text, url.host.value_or("none"));
}

// Wraps `inside` in `depth` bracket pairs; for example, depth 3 around `1` gives `[[[1]]]`.
std::string nested_arrays(size_t depth, const std::string& inside = "") {
    return std::string(depth, '[') + inside + std::string(depth, ']');
}

// A minimal valid column. `extra` is placed before the closing brace and must start with a comma.
std::string column(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","platform":"x","url":"https://x.com/home","title":"X")" + extra + "}";
}

// `extra` is placed before `"columns"` and so must end with a comma. The board object and its
// `columns` array account for two nesting levels before any column.
std::string board(const std::vector<std::string>& columns, const std::string& extra = "") {
    return R"({"version":4,"columnWidth":420,)" + extra + R"("columns":[)" + fmt::format("{}", fmt::join(columns, ",")) +
           "]}";
}

// `,"k0":0,"k1":1,...`: keys enough to make an object large.
std::string numbered_keys(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += fmt::format(R"(,"k{}":{})", i, i);
    return out;
}

// Many columns, each with keys of its own the reader skips: the lists and objects grow while
// the parse goes on.
std::vector<std::string> many_columns(size_t n) {
    // Each column carries its own key, `noteN` holding an object and an array, which the reader
    // must parse and then ignore.
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back(column(fmt::format("c{}", i), fmt::format(R"(,"note{}":{{"k":[{}]}})", i, i)));
    return out;
}

TEST(HostileReaders, FilesAndBodiesThatMustNotBreakAReader) {
    // Two board keys which, with `version`, `columnWidth` and `columns`, give the top object five
    // keys.
    const std::string five_keys = R"("adblock":true,"theme":"dark",)";
    // Appends `tail` to `head` so that a bad column can be placed after many good ones.
    auto columns_then = [](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // `outcome` is the exact text the wrapped reader must give, or a prefix of it when it ends in
    // `...`.
    struct Case {
        std::string name;
        Reader read;
        std::string input;
        std::string outcome;
    } cases[] = {
        // corkboard.json
        {"a column nested 120,000 arrays deep", corkboard_reader,
         board({column("a"), nested_arrays(120'000), column("b")}), "refused: recursion limit exceeded"},
        {"a column whose own keys nest to the limit", corkboard_reader,
         board({column("a", R"(,"x":)" + nested_arrays(124)), column("b")}), "ok: [a b] dropped []"},
        {"a column whose own keys nest past it", corkboard_reader,
         board({column("a", R"(,"x":)" + nested_arrays(125)), column("b")}), "refused: recursion limit exceeded"},
        {"a repeated id with five keys at the top", corkboard_reader,
         board({column("a"), R"({"id":"b","id":"c","platform":"x","url":"https://x.com/","title":"X"})", column("d")},
               five_keys),
         R"(ok: [a d] dropped [{"id":"c","platform":"x","url":"https://x.com/","title":"X"} (duplicate field `id`)])"},
        {"a repeated key late in a long list", corkboard_reader,
         board(columns_then(many_columns(40), {R"({"id":"z","platform":"x","platform":"x","url":"","title":"X"})"}),
               five_keys),
         "ok: [" + [] {
             // The expected ids `c0` to `c39`, since none of the 40 generated columns is dropped.
             std::vector<std::string> ids;
             for (int i = 0; i < 40; ++i) ids.push_back(fmt::format("c{}", i));
             return fmt::format("{}", fmt::join(ids, " "));
         }() + R"(] dropped [{"id":"z","platform":"x","url":"","title":"X"} (duplicate field `platform`)])"},
        {"no valid column is taken for one with a repeated key", corkboard_reader,
         board(columns_then({R"({"id":"r","id":"r","platform":"x","url":"","title":"X"})"}, many_columns(3)), five_keys),
         R"(ok: [c0 c1 c2] dropped [{"id":"r","platform":"x","url":"","title":"X"} (duplicate field `id`)])"},
        {"a repeated id after many keys of its own", corkboard_reader,
         board({column("a", numbered_keys(30) + R"(,"id":"b")"), column("c")}),
         R"(ok: [c] dropped [{"id":"b","platform":"x","url":"https://x.com/home","title":"X")" + numbered_keys(30) +
             "} (duplicate field `id`)]"},
        {"a repeated key the column does not know", corkboard_reader, board({column("a", R"(,"n":1,"n":2)")}),
         "ok: [a] dropped []"},
        {"a repeated key of the board", corkboard_reader, board({column("a")}, R"("adblock":true,"adblock":false,)"),
         "refused: duplicate field `adblock`"},
        {"a column id with a NUL", corkboard_reader, board({column("a\\u0000b"), column("c")}),
         R"(ok: [c] dropped [{"id":"a\u0000b","platform":"x","url":"https://x.com/home","title":"X"} )"
         R"((invalid value: string "a\u0000b", expected a name without NUL characters)])"},
        {"a profile with a NUL", corkboard_reader, board({column("a", R"(,"profile":"p\u0000")")}),
         R"(ok: [] dropped [{"id":"a","platform":"x","url":"https://x.com/home","title":"X","profile":"p\u0000"} )"
         R"((invalid value: string "p\u0000", expected a name without NUL characters)])"},
        // Request bodies and posts.json
        {"127 levels", json_reader, nested_arrays(127, "1"), "ok: " + nested_arrays(60).substr(0, 60)},
        {"128 levels", json_reader, nested_arrays(128), "refused: recursion limit exceeded"},
        {"objects 200 deep", json_reader, [] {
             // Opens 200 objects, each under key `a`, then closes them all around a single `1`.
             std::string s;
             for (int i = 0; i < 200; ++i) s += R"({"a":)";
             return s + "1" + std::string(200, '}');
         }(),
         "refused: recursion limit exceeded"},
        {"a repeated key keeps its last value in its first place", json_reader, R"({"a":1,"b":2,"a":{"c":3}})",
         R"(ok: {"a":{"c":3},"b":2})"},
        {"text after the value", json_reader, "[1] [2]", "refused: [json.exception.parse_error.101] ..."},
        {"a NUL after the value, then text", json_reader, std::string("[1]\n \0[2]", 9),
         "refused: parse error at line 2, column 2: a NUL character after the JSON value; expected end of input"},
        {"a NUL inside a string", json_reader, std::string("[\"a\0\"]", 6),
         "refused: [json.exception.parse_error.101] ..."},
        // The rules manifest has its own reader with the same limit.
        {"a manifest nested to the limit", manifest_reader, R"({"x":)" + nested_arrays(126) + "}",
         "refused: missing field `format` at line 1 column 258"},
        {"a manifest nested past it", manifest_reader, R"({"x":)" + nested_arrays(127) + "}",
         "refused: recursion limit exceeded at line 1 column 131"},
        // Addresses
        {"an escaped slash and colon in the host", address_reader, "https://evil.com%2F%3A.x.com/",
         "refused: invalid host in address"},
        {"an escaped dot in the host", address_reader, "https://x.com%2Eevil.example/", "refused: invalid host in address"},
        {"escaped brackets around an IPv6 address", address_reader, "https://%5B::1%5D/", "refused: Could not parse port ..."},
        {"an escaped IPv6 address without brackets", address_reader, "https://%3A%3A1/", "refused: Illegal encoded IP address ..."},
        {"an escaped name in the user part", address_reader, "https://x.com%2F@evil.example/",
         "ok: https://x.com%2F@evil.example/ host evil.example"},
        {"an international name", address_reader, "https://b\xC3\xBC" "cher.de/", "ok: https://xn--bcher-kva.de/ host xn--bcher-kva.de"},
        {"an IPv6 literal with a zone", address_reader, "https://[fe80::1%25eth0]/", "refused: invalid host in address"},
        {"a full-width solidus in the host", address_reader, "https://x.com\xEF\xBC\x8F" "evil/",
         "refused: invalid host in address"},
        {"a NUL in the address", address_reader, std::string("https://x.com/\0a", 16), "refused: invalid character in address"},
        {"no host before a path of \"//\"", address_reader, "https:////evil.example/",
         "refused: invalid address: no host before \"//\""},
        {"no host before a path of \"//\" in another scheme", address_reader, "tessaline:////x",
         "refused: invalid address: no host before \"//\""},
        {"an IPv6 literal", address_reader, "https://[::1]:8080/a", "ok: https://[::1]:8080/a host ::1"},
        {"an IPv4 address", address_reader, "https://1.2.3.4/", "ok: https://1.2.3.4/ host 1.2.3.4"},
        {"a name in capitals", address_reader, "HTTPS://X.COM/Home", "ok: https://x.com/Home host x.com"},
    };
    // The limits agree across readers. Board object, `columns` array and column object are three
    // levels, plus 124 arrays, making 127, which is read; 125 arrays make 128, which is refused.
    // Bare JSON at 127 and 128 levels and a manifest object plus 126 or 127 arrays hit the same
    // line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        try {
            // Only `Error` is caught. Any other exception escapes the loop and fails the test
            // outright.
            got = c.read(c.input);
        } catch (const Error& e) {
            got = std::string("refused: ") + e.what();
        }
        // Some library messages carry detail after a fixed start, so only the part before `...` is
        // compared.
        if (c.outcome.ends_with("..."))
            EXPECT_EQ(got.substr(0, c.outcome.size() - 3), c.outcome.substr(0, c.outcome.size() - 3));
        else
            EXPECT_EQ(got, c.outcome);
    }
}

}  // namespace
}  // namespace tessaline
