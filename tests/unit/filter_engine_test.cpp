#include <gtest/gtest.h>

#include "adblock/filter_engine.hpp"
#include "lib/json.hpp"

namespace tessaline::filters {
namespace {

const char* const host = R"(^[^:]+://+([^/]+\\.)?)";
const char* const sep_end = R"(([^a-zA-Z0-9_.%-].*)?$)";
const char* const after_host = "[/:]";

// The two rules that follow every list with network blocks (untyped filters must not block whole
// pages or popups) are left out of the expectations, except where a case is about them.
Json without_page_undo(const Json& rules) {
    Json out = Json::array();
    for (auto& r : rules) {
        bool undo = r["action"]["type"] == "ignore-previous-rules" && r["trigger"]["url-filter"] == ".*" &&
                    r["trigger"].contains("resource-type") && !r["trigger"].contains("if-domain") &&
                    (r["trigger"]["resource-type"] == Json::array({"popup"}) ||
                     (r["trigger"]["resource-type"] == Json::array({"document"}) &&
                      r["trigger"].value("load-context", Json()) == Json::array({"top-frame"})));
        if (!undo) out.push_back(r);
    }
    return out;
}

std::string block(const std::string& url, const std::string& extra = "") {
    return R"({"trigger":{"url-filter":")" + url + "\"" + extra + R"(},"action":{"type":"block"}})";
}
std::string allow(const std::string& url, const std::string& extra = "") {
    return R"({"trigger":{"url-filter":")" + url + "\"" + extra + R"(},"action":{"type":"ignore-previous-rules"}})";
}
std::string hide(const std::string& selector, const std::string& extra = "") {
    return R"({"trigger":{"url-filter":".*")" + extra + R"(},"action":{"type":"css-display-none","selector":")" +
           selector + "\"}}";
}

struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> rules;             // expected, in order
    std::map<std::string, uint64_t> skipped;     // expected skip counts
};

TEST(FilterEngine, LinesBecomeWebKitRules) {
    const std::string H = host, E = after_host;
    std::vector<Case> cases = {
        {"host anchor and separator", "||ads.example.com^", {block(H + R"(ads\\.example\\.com)" + E)}, {}},
        {"start and end anchors", "|https://x.com/a.js|", {block(R"(^https://x\\.com/a\\.js$)")}, {}},
        {"wildcards and a middle separator", "/banner/*/img^x", {block(R"(/banner/.*/img[^a-zA-Z0-9_.%-]x)")}, {}},
        {"separator after the host at an anchored end", "||a.com^|", {block(H + R"(a\\.com[/:]$)")}, {}},
        {"separator ending a path", "/banner/ad^", {block(R"(/banner/ad)" + std::string(sep_end))}, {}},
        {"separator at an anchored end", "/ad^|", {block(R"(/ad[^a-zA-Z0-9_.%-]?$)")}, {}},
        {"host with a path", "||a.com/x^*y", {block(H + R"(a\\.com/x[^a-zA-Z0-9_.%-].*y)")}, {}},
        {"outer wildcards dropped", "*ad-frame*", {block("ad-frame")}, {}},
        {"regex characters escaped", "/ad?x=(1)+[2]{3}$x", {}, {{"option:x", 1}}},
        {"regex characters escaped, no options", "/ad?x=(1)+[2]{3}", {block(R"(/ad\\?x=\\(1\\)\\+\\[2\\]\\{3\\})")}, {}},
        {"third-party and a type", "||a.com^$script,third-party",
         {block(H + R"(a\\.com)" + E, R"(,"resource-type":["script"],"load-type":["third-party"])")}, {}},
        {"first-party", "||a.com^$~third-party,image",
         {block(H + R"(a\\.com)" + E, R"(,"resource-type":["image"],"load-type":["first-party"])")}, {}},
        {"xhr and stylesheet", "/x.$xmlhttprequest,stylesheet",
         {block(R"(/x\\.)", R"(,"resource-type":["style-sheet","fetch"])")}, {}},
        {"negated type", "/ad.$~script,~subdocument",
         {block(R"(/ad\\.)",
                R"(,"resource-type":["image","style-sheet","font","svg-document","media","ping","fetch","websocket","other"])")},
         {}},
        {"frames", "||a.com^$subdocument",
         {block(H + R"(a\\.com)" + E, R"(,"resource-type":["document"],"load-context":["child-frame"])")}, {}},
        {"domains", "/ad.$domain=b.com|C.com",
         {block(R"(/ad\\.)", R"(,"if-domain":["*b.com","*c.com"])")}, {}},
        {"excluded domains", "/ad.$domain=~b.com", {block(R"(/ad\\.)", R"(,"unless-domain":["*b.com"])")}, {}},
        {"exclusion outside the inclusions", "/ad.$domain=b.com|~c.com",
         {block(R"(/ad\\.)", R"(,"if-domain":["*b.com"])")}, {}},
        {"exclusion inside an inclusion", "/ad.$domain=b.com|~x.b.com", {}, {{"domain-mix", 1}}},
        {"entity domain", "/ad.$domain=b.*", {}, {{"domain", 1}}},
        {"match-case", "/Ad.$match-case", {block(R"(/Ad\\.)", R"(,"url-filter-is-case-sensitive":true)")}, {}},
        {"exception after blocks", "@@||a.com/ok.js$script\n||a.com^",
         {block(H + R"(a\\.com)" + E), allow(H + R"(a\\.com/ok\\.js)", R"(,"resource-type":["script"])")}, {}},
        {"important after exceptions", "||a.com^$important\n@@||a.com^",
         {allow(H + R"(a\\.com)" + E), block(H + R"(a\\.com)" + E)}, {}},
        {"popup and document blocks after the page undo", "||a.com^$popup\n||b.com^$document",
         {block(H + R"(a\\.com)" + E, R"(,"resource-type":["popup"])"),
          block(H + R"(b\\.com)" + E, R"(,"resource-type":["document"],"load-context":["top-frame"])")},
         {}},
        {"regex filter in WebKit's subset", R"(/\/ads\d+\//)", {block(R"(\\/ads[0-9]+\\/)")}, {}},
        {"regex filter with a disjunction", "/ads|banners/", {}, {{"regex", 1}}},
        {"regex filter with a counted repetition", "/^https?:\\/\\/[a-z]{8}\\.com/", {}, {{"regex", 1}}},
        {"not ASCII", "||ä.com^", {}, {{"non-ascii", 1}}},
        {"unsupported options", "||a.com^$csp=script-src 'none'\n||b.com^$redirect=noop.js\n||c.com^$removeparam=x",
         {},
         {{"option:csp", 1}, {"option:redirect", 1}, {"option:removeparam", 1}}},
        {"badfilter cancels its filter", "||a.com^$script\n||a.com^$script,badfilter", {}, {{"badfilter", 1}}},
        {"comments, headers and blank lines", "[Adblock Plus 2.0]\n! Title: x\n\n   \n", {}, {}},
        {"generic and per-domain hiding", "##.ad\nsite.com,Other.com##.banner\n~x.com##.y",
         {hide(".ad"), hide(".y", R"(,"unless-domain":["*x.com"])"),
          hide(".banner", R"(,"if-domain":["*other.com","*site.com"])")},
         {}},
        {"hiding exception everywhere", "##.ad\n#@#.ad\nsite.com##.ad", {}, {}},
        {"hiding exception on a domain", "##.ad\nsite.com#@#.ad\nsub.site.com##.ad\nb.com##.ad",
         {hide(".ad", R"(,"unless-domain":["*site.com"])"), hide(".ad", R"(,"if-domain":["*b.com"])")}, {}},
        {"selectors sharing domains are grouped", "a.com##.x\nb.com##.z\na.com##.y\n##.g1\n##.g2",
         {hide(".g1, .g2"), hide(".x, .y", R"(,"if-domain":["*a.com"])"), hide(".z", R"(,"if-domain":["*b.com"])")},
         {}},
        {"selector text escaped", R"(##a[href="x\y"])", {hide(R"(a[href=\"x\\y\"])")}, {}},
        {"page exceptions", "##.ad\n@@||site.com^$generichide\na.com##.b\n@@||site.com^$document\n@@/pages/*$elemhide",
         {hide(".ad"), allow(".*", R"(,"if-domain":["*site.com"])"), hide(".b", R"(,"if-domain":["*a.com"])"),
          allow(".*", R"(,"if-domain":["*site.com"])"), allow("/pages/", R"(,"resource-type":["document"])")},
         {}},
        {"what WebKit cannot express",
         "a.com#?#.x:-abp-has(.y)\na.com#$#abort-on-property-read x\na.com#%#window.x=1\n##.a:has-text(ad)\n"
         "a.com##+js(noeval)\na.com##^script\nexample.com$$script\n##.q:style(color: red)",
         {},
         {{"extended-css", 3}, {"snippet", 1}, {"scriptlet", 2}, {"html-filter", 2}}},
        {"standard :has selector kept", "a.com##div:has(> .ad)", {hide("div:has(> .ad)", R"(,"if-domain":["*a.com"])")},
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParseOptions options;
        options.selectors_per_rule = 2;
        auto out = convert_filter_text(c.list, options);
        Json got = without_page_undo(Json::parse(out.json));
        Json want = Json::array();
        for (auto& r : c.rules) want.push_back(Json::parse(r));
        EXPECT_EQ(to_compact(got), to_compact(want));
        EXPECT_EQ(out.stats.skipped, c.skipped);
        EXPECT_EQ(out.rules, Json::parse(out.json).size());
    }
}

TEST(FilterEngine, UntypedBlocksAreUndoneForWholePagesAndPopups) {
    auto out = convert_filter_text("/ads/*");
    EXPECT_EQ(out.json, "[" + block("/ads/") +
                            R"(,{"trigger":{"url-filter":".*","resource-type":["document"],"load-context":["top-frame"]},"action":{"type":"ignore-previous-rules"}})"
                            R"(,{"trigger":{"url-filter":".*","resource-type":["popup"]},"action":{"type":"ignore-previous-rules"}}])");
    EXPECT_EQ(convert_filter_text("##.x").json, "[" + hide(".x") + "]");
    EXPECT_EQ(convert_filter_text("").json, "[]");
}

TEST(FilterEngine, CountsLinesFiltersAndSkips) {
    auto out = convert_filter_text("! c\n||a.com^\r\n##.x\r\n||b.com^$csp=x\n");
    EXPECT_EQ(out.stats.lines, 4u);
    EXPECT_EQ(out.stats.comments, 1u);
    EXPECT_EQ(out.stats.filters, 2u);
    EXPECT_EQ(out.stats.skipped_total(), 1u);
}

TEST(FilterEngine, ListsOfOneSetShareBadfiltersAndExceptions) {
    FilterSet set(true);
    set.add_filter_list("||a.com^$script\n##.ad");
    set.add_filter_list("||a.com^$script,badfilter\n#@#.ad");
    auto out = set.into_content_blocking();
    EXPECT_EQ(out.json, "[]");
}

TEST(FilterEngine, ConversionNeedsDebugMode) {
    FilterSet set(false);
    set.add_filter_list("||a.com^");
    EXPECT_THROW(set.into_content_blocking(), FilterSet::NotDebugMode);
}

}  // namespace
}  // namespace tessaline::filters
