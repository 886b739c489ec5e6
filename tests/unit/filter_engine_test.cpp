/*
 * Tests `convert_filter_text`, which turns ad-block filter list text into a JSON array of WebKit
 * content-blocker rules plus statistics, and `FilterSet`, which joins several lists into one
 * conversion. The helpers `block`, `allow` and `hide` build each expected rule as JSON text. Each
 * expectation is parsed and compared in compact form with the converter's output, and skip counts
 * are compared by reason. Table-driven cases cover URL pattern translation, options, domains,
 * element hiding and the group order that decides what each exception cancels. Further tests cover
 * the regex and selector checkers, line statistics, state shared across the lists of one set, and
 * stopping a conversion.
 */
#include <gtest/gtest.h>

#include "adblock/filter_engine.hpp"
#include "adblock/selector_syntax.hpp"
#include "adblock/url_filters.hpp"
#include "lib/json.hpp"

namespace tessaline::filters {
namespace {

// The patterns are written as the contents of JSON strings, so a regex backslash appears doubled.
// `host` is what `||` becomes: a scheme, one or more slashes, then an optional run of subdomains
// ending in a dot, before the escaped host name.
const char* const host = R"(^[^:]+://+([^/]+\\.)?)";
// What a trailing `^` becomes after a path: either a character outside the URL-safe set followed
// by anything, or the end of the address.
const char* const sep_end = R"(([^a-zA-Z0-9_.%-].*)?$)";
// What `^` becomes right after a `||` host. For example, `||a.com^` ends in `a\\.com[/:]`, and
// with a `|` anchor after it this becomes `[/:]$`.
const char* const after_host = "[/:]";

// The two rules that follow every list with network blocks (untyped filters must not block whole
// pages or popups) are left out of the expectations, except where a case is about them.
Json without_page_undo(const Json& rules) {
    // Drops only the two page-undo rules and keeps every other rule in order. A page exception
    // such as `allow(".*", page_load + if-domain)` survives because of the `if-domain` check. A
    // `$document` exception with no `resource-type` survives the `contains` check.
    Json out = Json::array();
    for (auto& r : rules) {
        // The rule must be an exception whose `url-filter` is `.*` and whose types are exactly
        // `["popup"]` or exactly `["document"]` with `load-context` `["top-frame"]`. A missing
        // `load-context` reads as null, so a document rule without one is not taken for an undo.
        bool undo = r["action"]["type"] == "ignore-previous-rules" && r["trigger"]["url-filter"] == ".*" &&
                    r["trigger"].contains("resource-type") && !r["trigger"].contains("if-domain") &&
                    (r["trigger"]["resource-type"] == Json::array({"popup"}) ||
                     (r["trigger"]["resource-type"] == Json::array({"document"}) &&
                      r["trigger"].value("load-context", Json()) == Json::array({"top-frame"})));
        if (!undo) out.push_back(r);
    }
    return out;
}

// Builds one rule as JSON text. `url` is inserted verbatim, so it must already be JSON-escaped.
// `extra` is pasted inside the trigger right after the URL, so it must start with a comma.
std::string block(const std::string& url, const std::string& extra = "") {
    return R"({"trigger":{"url-filter":")" + url + "\"" + extra + R"(},"action":{"type":"block"}})";
}
// The same shape as `block`, with the exception action that cancels earlier matching rules.
std::string allow(const std::string& url, const std::string& extra = "") {
    return R"({"trigger":{"url-filter":")" + url + "\"" + extra + R"(},"action":{"type":"ignore-previous-rules"}})";
}
// Hiding rules and their page exceptions act with the top page's own load.
const std::string page_load = R"(,"resource-type":["document"],"load-context":["top-frame"])";
// A hiding rule always matches any URL (`.*`) on the top page's document load. `extra` adds domain
// keys after the load keys and must begin with a comma. `selector` must already be JSON-escaped.
std::string hide(const std::string& selector, const std::string& extra = "") {
    return R"({"trigger":{"url-filter":".*")" + page_load + extra +
           R"(},"action":{"type":"css-display-none","selector":")" + selector + "\"}}";
}
// The types an untyped `$important` block gets. They exclude `document` and `popup`, so the page
// undo cannot be cancelled by it; child frames follow as a separate block with `load-context`
// `["child-frame"]`.
const std::string all_subresources =
    R"(,"resource-type":["image","style-sheet","script","font","svg-document","media","ping","fetch","websocket","other"])";

// One row: a filter list, the rules expected after the page undo is removed, and the exact map of
// skip reasons to counts.
struct Case {
    const char* name;
    std::string list;
    // Order matters, because WebKit applies exceptions only to rules that come before them.
    std::vector<std::string> rules;             // expected, in order
    // Keyed by reason, such as `"option:csp"` or `"regex"`. An empty map means nothing may be
    // skipped.
    std::map<std::string, uint64_t> skipped;     // expected skip counts
};

// Among the rows, "regex characters escaped" shows that `$` starts the option list: in
// `/ad?x=(1)+[2]{3}$x`, `x` is an unknown option, so the whole line is skipped as `option:x`. The
// next row, without the `$`, shows each regex metacharacter escaped.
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
        {"important after exceptions, with its types", "||a.com^$important\n@@||a.com^",
         {allow(H + R"(a\\.com)" + E), block(H + R"(a\\.com)" + E, all_subresources),
          block(H + R"(a\\.com)" + E, R"(,"resource-type":["document"],"load-context":["child-frame"])")},
         {}},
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
         {hide(".ad"), allow(".*", page_load + R"(,"if-domain":["*site.com"])"),
          hide(".b", R"(,"if-domain":["*a.com"])"), allow("/pages/", page_load),
          allow(".*", R"(,"if-domain":["*site.com"])")},
         {}},
        {"what WebKit cannot express",
         "a.com#?#.x:-abp-has(.y)\na.com#$#abort-on-property-read x\na.com#%#window.x=1\n##.a:has-text(ad)\n"
         "a.com##+js(noeval)\na.com##^script\nexample.com$$script\n##.q:style(color: red)",
         {},
         {{"extended-css", 3}, {"snippet", 1}, {"scriptlet", 2}, {"html-filter", 2}}},
        {"standard :has selector kept", "a.com##div:has(> .ad)", {hide("div:has(> .ad)", R"(,"if-domain":["*a.com"])")},
         {}},
    };
    // Every row runs with two selectors per hiding rule, which is why `##.g1` and `##.g2` merge
    // into `.g1, .g2` and a third generic selector would start a new rule.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParseOptions options;
        options.selectors_per_rule = 2;
        auto out = convert_filter_text(c.list, options);
        // The undo rules are removed only from `got`. The rule count below is checked against the
        // unfiltered array, undo rules included.
        Json got = without_page_undo(Json::parse(out.json));
        Json want = Json::array();
        for (auto& r : c.rules) want.push_back(Json::parse(r));
        // Comparing compact text checks order as well as content, and a failure prints both arrays
        // as one-line JSON.
        EXPECT_EQ(to_compact(got), to_compact(want));
        // The whole map must match, so an unexpected extra skip reason also fails the row.
        EXPECT_EQ(out.stats.skipped, c.skipped);
        // `rules` in the result must count every rule in the emitted JSON, undo rules included.
        EXPECT_EQ(out.rules, Json::parse(out.json).size());
    }
}

// The whole output, page undo included: exceptions in WebKit cancel every earlier rule that
// matches the same load, so the order of the groups is what decides what each exception touches.
TEST(FilterEngine, ExceptionsCancelOnlyWhatTheyMean) {
    // Each row lists the complete output. Blocks come first, then the page and popup undo (only
    // when the list has blocks), then hiding and its exceptions. `$generichide` sits between
    // generic and per-domain hiding, `$elemhide` after all hiding, and `$document` last, with no
    // `resource-type`, so it covers every load.
    const std::string H = host, E = after_host;
    const std::string ads = block(H + R"(ads\\.com)" + E);
    // The two rules that stop untyped blocks from applying to the top page's own load or to
    // popups.
    const std::string undo_page = allow(".*", page_load), undo_popup = allow(".*", R"(,"resource-type":["popup"])");
    const std::string on_site = R"(,"if-domain":["*site.com"])";
    // A list with one block, one generic hiding rule and one per-domain hiding rule, so each page
    // exception shows which of the three it sits after.
    const std::string generic = "||ads.com^\n##.banner-ad\nsite.com##.promo\n";
    // The same shape as `Case`. These rows run with default `ParseOptions`, not two selectors per
    // rule.
    struct Table {
        const char* name;
        std::string list;
        std::vector<std::string> rules;
        std::map<std::string, uint64_t> skipped;
    };
    // In "a block with an entity domain is narrowed", `example.*` cannot be expressed, so it is
    // dropped and the block keeps `foo.com`. When every domain of a block is an excluded entity,
    // the block itself is skipped. An exception in the same position instead widens to every page.
    std::vector<Table> cases = {
        {"$generichide: generic hiding off on the page's own load, blocks untouched",
         generic + "@@||site.com^$generichide",
         {ads, undo_page, undo_popup, hide(".banner-ad"), allow(".*", page_load + on_site), hide(".promo", on_site)},
         {}},
        {"$elemhide: all hiding off on the page's own load, blocks untouched", generic + "@@||site.com^$elemhide",
         {ads, undo_page, undo_popup, hide(".banner-ad"), hide(".promo", on_site), allow(".*", page_load + on_site)},
         {}},
        {"$document: every load of the page, after everything", generic + "@@||site.com^$document",
         {ads, undo_page, undo_popup, hide(".banner-ad"), hide(".promo", on_site), allow(".*", on_site)}, {}},
        {"$document with an address: pages whose address matches", "||ads.com^\n@@|https://site.com/app$document",
         {ads, undo_page, undo_popup, allow(".*", R"(,"if-top-url":["^https://site\\.com/app"])")}, {}},
        {"$generichide with an address matches that page's load", "##.x\n@@|https://site.com/app$generichide",
         {hide(".x"), allow(R"(^https://site\\.com/app)", page_load)}, {}},
        {"$document blocks come after the hiding exceptions that share their load",
         "||site.com^$document\n@@||site.com^$generichide\n@@||site.com^$elemhide",
         {allow(".*", page_load + on_site), allow(".*", page_load + on_site),
          block(H + R"(site\\.com)" + E, page_load)},
         {}},
        {"$important after the page undo names its types", "||ads.com^\n||tracker.com^$important",
         {ads, undo_page, undo_popup, block(H + R"(tracker\\.com)" + E, all_subresources),
          block(H + R"(tracker\\.com)" + E, R"(,"resource-type":["document"],"load-context":["child-frame"])")},
         {}},
        {"typed $important keeps its types", "||tracker.com^$important,script",
         {block(H + R"(tracker\\.com)" + E, R"(,"resource-type":["script"])")}, {}},
        {"a subdomain's #@# is carved out of the rule", "a.com##.x\nsub.a.com#@#.x\na.com##.y",
         {hide(".x", R"(,"if-domain":["*a.com"])"), allow(".*", page_load + R"(,"if-domain":["*sub.a.com"])"),
          hide(".y", R"(,"if-domain":["*a.com"])")},
         {}},
        {"an exception with an entity domain covers every page", "||ads.com^\n@@||ads.com^$domain=example.*|foo.com",
         {ads, undo_page, undo_popup, allow(H + R"(ads\\.com)" + E)}, {}},
        {"an exception's excluded subdomain is dropped, not the exception",
         "||ads.com^\n@@||ads.com^$domain=a.com|~b.a.com",
         {ads, undo_page, undo_popup, allow(H + R"(ads\\.com)" + E, R"(,"if-domain":["*a.com"])")}, {}},
        {"an exception excluding an entity covers every page", "||ads.com^\n@@||ads.com^$domain=~example.*",
         {ads, undo_page, undo_popup, allow(H + R"(ads\\.com)" + E)}, {}},
        {"a block with an entity domain is narrowed", "||ads.com^$domain=example.*|foo.com",
         {block(H + R"(ads\\.com)" + E, R"(,"if-domain":["*foo.com"])"), undo_page, undo_popup}, {}},
        {"a block excluding an entity is skipped", "||ads.com^$domain=~example.*", {}, {{"domain", 1}}},
        {"a hiding exception on an entity domain excepts everywhere", "##.ad\nexample.*#@#.ad\n##.keep",
         {hide(".keep")}, {}},
        {"a hiding exception with an excluded subdomain keeps its domain", "##.ad\na.com,~b.a.com#@#.ad",
         {hide(".ad", R"(,"unless-domain":["*a.com"])")}, {}},
    };
    // The output is compared whole, with no undo rules removed, since their position relative to
    // the exceptions is what the rows check.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = convert_filter_text(c.list);
        Json want = Json::array();
        for (auto& r : c.rules) want.push_back(Json::parse(r));
        EXPECT_EQ(to_compact(Json::parse(out.json)), to_compact(want));
        EXPECT_EQ(out.stats.skipped, c.skipped);
    }
}

// One such line would make WebKit refuse the whole filter.
TEST(FilterEngine, RegularExpressionsOutsideWebKitsSubsetAreSkipped) {
    // `why` only labels the trace. Every row must be refused with the reason `regex`.
    struct Row {
        const char* filter;
        const char* why;
    } rows[] = {
        {"/?fr/", "nothing to repeat"},
        {"/(https?:\\./", "unclosed group"},
        {"/ad)/", "stray parenthesis"},
        {"/[b-a]/", "range out of order"},
        {"/[a-\\d]/", "range ending in a class"},
        {"/a**/", "double quantifier"},
        {"/a+?/", "lazy quantifier"},
        {"/[ad/", "unclosed class"},
        {"/[]x/", "empty class"},
        {"/x()/", "empty group"},
        {"/a\\b/", "word boundary"},
        {"/a\\1/", "back-reference"},
        {"/ad\\/", "dangling escape"},
        {"/a^b/", "inner anchor"},
        {"/^*a/", "quantified anchor"},
        {"/a{2}/", "counted repetition"},
        {"/(?=a)b/", "look-ahead"},
        {"/a|b/", "disjunction"},
    };
    // Each bad regex is followed by one plain block, so the check shows that the refusal costs
    // only its own line.
    for (auto& row : rows) {
        SCOPED_TRACE(std::string(row.filter) + ": " + row.why);
        // `||kept.example^` yields one block, and because the list has a block the two undo rules
        // follow. That makes 3 rules when the regex line is dropped.
        auto out = convert_filter_text(std::string(row.filter) + "\n||kept.example^");
        EXPECT_EQ(out.stats.skipped, (std::map<std::string, uint64_t>{{"regex", 1}}));
        EXPECT_EQ(Json::parse(out.json).size(), 3u);  // the kept block and the page undo
    }
    // A `|` is refused even inside a group, since WebKit's subset has no disjunction.
    auto out = convert_filter_text(R"(/^https?:\/\/(www\.)?ad[0-9a-f-]+\.(com|net)/)");
    EXPECT_EQ(out.stats.skipped.count("regex"), 1u);  // "|" inside the group
    // A non-capturing group is still refused when it holds a disjunction.
    out = convert_filter_text(R"(/^https?:\/\/(www\.)?ad[\d-]+\.com\/(?:x|y)?/)");
    EXPECT_EQ(out.stats.skipped.count("regex"), 1u);
    // This one is accepted and rewritten. `\d` inside a class becomes `0-9`, and `(?:x)` becomes
    // the plain group `(x)`, so `[\d-]` turns into `[0-9-]`.
    out = convert_filter_text(R"(/^https?:\/\/(www\.)?ad[\d-]+\.com\/(?:x)?$/)");
    EXPECT_EQ(Json::parse(out.json)[0]["trigger"]["url-filter"], R"(^https?:\/\/(www\.)?ad[0-9-]+\.com\/(x)?$)");
}

// Checks the validator on its own. Rejected are an empty pattern, a bare anchor, an anchor
// mid-pattern or inside a group, `\d` outside a class, counted repetition, a quantifier with
// nothing to repeat, non-ASCII, control characters and a stray `]`. A `-` at either end of a class
// is accepted.
TEST(FilterEngine, UrlFilterSyntax) {
    struct Row {
        const char* pattern;
        bool ok;
    } rows[] = {
        {".*", true}, {"^https?://", true}, {"a$", true}, {"[^a-zA-Z0-9_.%-]", true}, {"(a[0-9]+)*b", true},
        {"[-a]", true}, {"[a-]", true}, {"[0-9-z]", true}, {"\\.\\/\\?", true}, {"(([a])?)", true},
        {"", false}, {"^", false}, {"$", false}, {"^$", false}, {"a$b", false}, {"(a$)", false}, {"a||b", false},
        {"[z-a]", false}, {"[^]", false}, {"\\d", false}, {"a\\", false}, {"(a", false}, {"a)", false},
        {"a{1,2}", false}, {"*a", false}, {"a?+", false}, {"é", false}, {"a\tb", false}, {"]", false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(is_webkit_url_filter(row.pattern), row.ok);
    }
}

// Each row was checked against WebKitGTK's content blocker: a rule holding the selector and a
// probe either hid the probe (taken) or was dropped whole (refused).
TEST(FilterEngine, SelectorsKnownToParse) {
    // `plain` means the selector may share a grouped rule with others. Non-plain selectors still
    // get a rule of their own, as the next test shows.
    struct Row {
        const char* selector;
        bool plain;
    } rows[] = {
        {".x:has(> .y)", true},
        {".x:not(.a .b)", true},
        {"div:empty", true},
        {".x:first-child", true},
        {"[class*=\"md:flex\"]", true},
        {".a\\:b", true},
        {":is(.x,.y)", true},
        {":where(.x)", true},
        {".x:nth-child(2n+1)", true},
        {"[a=\"b\" i]", true},
        {".x:has(+ .y)", true},
        {"div:last-child", true},
        {":nth-child(2 of .x)", true},
        {".x:has(:not(.y))", true},
        {"a[href^=\"http\"]", true},
        {".\xc3\xa9", true},
        {":root .x", true},
        {"[a=b]", true},
        {".x:nth-of-type(odd)", true},
        {".x:has(~ .y)", true},
        {".x:only-child", true},
        {".x:nth-last-child(-n+3)", true},
        {"#a.b[c] > d ~ e + f", true},
        {"div:has(> a[href*=\"ad\"]) > span", true},
        {"[data-x=\"a,b\"]", true},
        {".a\\31 b", true},
        {"div > .ad, #sponsor", true},
        // Refused by WebKit.
        {":has(.a:has(.b))", false},
        {".x:frob", false},
        {"div >> p", false},
        {".x:-abp-has(.y)", false},
        // Taken by WebKit, but left to a rule of their own.
        {".x::before", false},
        {":-webkit-any(.x)", false},
        {"a:lang(en)", false},
        // Not selectors at all.
        {"", false},
        {".x,", false},
        {"[a=\"b]", false},
        {".x)", false},
    };
    // Each row is checked through `is_plain_css_selector` alone, with no conversion.
    for (auto& row : rows) {
        SCOPED_TRACE(row.selector);
        EXPECT_EQ(is_plain_css_selector(row.selector), row.plain);
    }
}

// `.b:frob(x)` is not plain, so it goes alone into a rule of its own, which comes first. The three
// plain selectors fill rules two at a time, giving `.a, .c` and then `.d`. The statistics count
// all four selectors and the one that stood alone.
TEST(FilterEngine, OneUncertainSelectorCostsOnlyItself) {
    ParseOptions options;
    options.selectors_per_rule = 2;
    auto out = convert_filter_text("##.a\n##.b:frob(x)\n##.c\n##.d", options);
    Json want = Json::array({Json::parse(hide(".b:frob(x)")), Json::parse(hide(".a, .c")), Json::parse(hide(".d"))});
    EXPECT_EQ(to_compact(Json::parse(out.json)), to_compact(want));
    EXPECT_EQ(out.stats.hiding_selectors, 4u);
    EXPECT_EQ(out.stats.lone_selectors, 1u);
}

// Checks the exact serialized text. The two undo rules follow the block, in this order. A list
// with only hiding rules gets no undo rules, and an empty list gives `[]`.
TEST(FilterEngine, UntypedBlocksAreUndoneForWholePagesAndPopups) {
    auto out = convert_filter_text("/ads/*");
    EXPECT_EQ(out.json, "[" + block("/ads/") +
                            R"(,{"trigger":{"url-filter":".*","resource-type":["document"],"load-context":["top-frame"]},"action":{"type":"ignore-previous-rules"}})"
                            R"(,{"trigger":{"url-filter":".*","resource-type":["popup"]},"action":{"type":"ignore-previous-rules"}}])");
    EXPECT_EQ(convert_filter_text("##.x").json, "[" + hide(".x") + "]");
    EXPECT_EQ(convert_filter_text("").json, "[]");
}

// There are four lines: the trailing newline starts no fifth line, and `\r\n` ends a line like
// `\n`. The `$csp` line is counted as a skip rather than a filter, so 1 comment + 2 filters + 1
// skip = 4.
TEST(FilterEngine, CountsLinesFiltersAndSkips) {
    auto out = convert_filter_text("! c\n||a.com^\r\n##.x\r\n||b.com^$csp=x\n");
    EXPECT_EQ(out.stats.lines, 4u);
    EXPECT_EQ(out.stats.comments, 1u);
    EXPECT_EQ(out.stats.filters, 2u);
    EXPECT_EQ(out.stats.skipped_total(), 1u);
}

// Lists added to one set are converted together. The second list's `badfilter` cancels the first
// list's `||a.com^$script`, and its `#@#.ad` removes `##.ad` everywhere. With no block left, no
// undo rules are emitted either.
TEST(FilterEngine, ListsOfOneSetShareBadfiltersAndExceptions) {
    FilterSet set;
    set.add_filter_list("||a.com^$script\n##.ad");
    set.add_filter_list("||a.com^$script,badfilter\n#@#.ad");
    auto out = set.into_content_blocking();
    EXPECT_EQ(out.json, "[]");
}

// A token whose stop is already requested makes the conversion throw `Stopped`. The set stays
// usable afterwards: converting again without a token still yields rules.
TEST(FilterEngine, ConversionGivesUpOnceStopped) {
    FilterSet set;
    set.add_filter_list("||a.com^\n##.ad");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(set.into_content_blocking(stop.get_token()), FilterSet::Stopped);
    EXPECT_GT(set.into_content_blocking().rules, 0u);
}

}  // namespace
}  // namespace tessaline::filters
