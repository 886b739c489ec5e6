#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::filters {

// Raised whenever the rules written for the same lists change, so that a filter stored by an
// older converter is compiled anew.
inline constexpr unsigned converter_revision = 2;

// One WebKit content-blocker rule.
struct ContentRule {
    enum class Action { block, ignore_previous_rules, css_display_none };

    std::string url_filter = ".*";
    bool case_sensitive = false;
    std::vector<std::string> resource_types;  // empty: every type
    std::vector<std::string> load_types;      // "first-party" or "third-party"; empty: both
    std::vector<std::string> load_contexts;   // "top-frame" or "child-frame"; empty: both
    std::vector<std::string> if_domains;      // at most one of the two domain lists is set
    std::vector<std::string> unless_domains;
    std::vector<std::string> if_top_url;      // patterns of the top page's address; no domain list then
    Action action = Action::block;
    std::string selector;  // css-display-none only
};

// Appends one rule as compact JSON in WebKit's content-blocker format.
void append_rule_json(std::string& out, const ContentRule& rule);

struct ParseOptions {
    // Element-hiding selectors that share their domains are joined into rules of at most this
    // many selectors, which keeps the real lists well under WebKit's rule limit.
    size_t selectors_per_rule = 256;
};

struct ConversionStats {
    uint64_t lines = 0;     // every line read
    uint64_t comments = 0;  // comments, headers and blank lines
    uint64_t filters = 0;   // filters that went into rules
    std::map<std::string, uint64_t> skipped;  // filters WebKit cannot express, by kind
    uint64_t hiding_selectors = 0;  // element-hiding selectors written
    uint64_t lone_selectors = 0;    // of those, ones in a rule of their own (not known to parse)
    uint64_t skipped_total() const;
};

struct ContentBlockingRules {
    std::string json;  // one JSON array
    uint64_t rules = 0;
    ConversionStats stats;
};

// A set of filter lists in Adblock Plus syntax. It keeps the text of every list, since a list's
// `badfilter` and exception filters act on the others too.
class FilterSet {
public:
    void add_filter_list(std::string_view text, const ParseOptions& options = {});

    // Throws Stopped as soon as it sees `stop` requested.
    ContentBlockingRules into_content_blocking(std::stop_token stop = {}) const;

    struct Stopped {};

private:
    ParseOptions m_options;
    std::vector<std::string> m_lists;
};

// The rules for a single list, for tests and the benchmark.
ContentBlockingRules convert_filter_text(std::string_view text, const ParseOptions& options = {});

}  // namespace tessaline::filters
