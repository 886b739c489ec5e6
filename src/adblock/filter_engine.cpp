// Adblock Plus filter syntax -> WebKit content-blocker rules.
//
// WebKit refuses a whole rule list when one url-filter is malformed, so every filter it cannot
// express (scriptlets, extended selectors, disjunctions in regular expressions, header or redirect
// options and so on) is skipped and counted here, never emitted.
//
// Exceptions are WebKit's "ignore-previous-rules": for one load (an address, its type and frame,
// the top page) it cancels every earlier rule that matches that same load, whatever its kind.
// So an exception may only match loads on which every earlier rule it meets is one it means to
// cancel. Element-hiding rules act on the top page's own load only (resource type "document",
// top frame; WebKit would otherwise also apply them from every subresource load of the page),
// which lets page exceptions for element hiding match only that load too, where no network rule
// of theirs is at stake. The groups, in order:
//    1. network blocks
//    2. top-frame documents and popups undone (untyped blocks must not block pages or popups)
//    3. $popup blocks
//    4. network exceptions
//    5. $important blocks, with explicit types so that they come after the undo harmlessly
//    6. per-domain hiding whose selector is excepted on a subdomain, each followed by an
//       exception for that subdomain's pages
//    7. generic element hiding
//    8. $generichide exceptions (the page's own load: generic hiding only)
//    9. per-domain element hiding
//   10. $elemhide exceptions (the page's own load: all hiding)
//   11. $document blocks, after 8 and 10, which also match the page's own load
//   12. $document exceptions: every load of the page, so everything before
// Where a domain list cannot be written exactly, blocks and hiding rules are narrowed and
// exceptions widened, so the rules never block or hide more than the lists mean.
#include "adblock/filter_engine.hpp"

#include "adblock/selector_syntax.hpp"
#include "adblock/url_filters.hpp"
#include "lib/encoding.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tessaline::filters {
namespace {

enum TypeBit : uint32_t {
    t_script = 1 << 0,
    t_image = 1 << 1,
    t_style = 1 << 2,
    t_font = 1 << 3,
    t_media = 1 << 4,
    t_fetch = 1 << 5,
    t_websocket = 1 << 6,
    t_ping = 1 << 7,
    t_other = 1 << 8,
    t_svg = 1 << 9,
    t_subdocument = 1 << 10,
    t_document = 1 << 11,
    t_popup = 1 << 12,
};
constexpr uint32_t subresource_types = t_script | t_image | t_style | t_font | t_media | t_fetch | t_websocket |
                                       t_ping | t_other | t_svg;
// What a filter without type options covers, and what "~type" is taken away from.
constexpr uint32_t default_types = subresource_types | t_subdocument;

constexpr std::array<std::pair<uint32_t, const char*>, 10> webkit_types{{
    {t_document, "document"},
    {t_image, "image"},
    {t_style, "style-sheet"},
    {t_script, "script"},
    {t_font, "font"},
    {t_svg, "svg-document"},
    {t_media, "media"},
    {t_ping, "ping"},
    {t_fetch, "fetch"},
    {t_websocket, "websocket"},
}};

std::optional<uint32_t> type_option(std::string_view name) {
    static const std::unordered_map<std::string_view, uint32_t> types{
        {"script", t_script},
        {"image", t_image},
        {"stylesheet", t_style},
        {"css", t_style},
        {"font", t_font},
        {"media", t_media},
        {"xmlhttprequest", t_fetch},
        {"xhr", t_fetch},
        {"websocket", t_websocket},
        {"ping", t_ping},
        {"beacon", t_ping},
        {"other", t_other},
        {"object", t_other},
        {"object-subrequest", t_other},
        {"subdocument", t_subdocument},
        {"frame", t_subdocument},
        {"document", t_document},
        {"doc", t_document},
        {"popup", t_popup},
    };
    auto it = types.find(name);
    if (it == types.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> webkit_type_names(uint32_t mask) {
    std::vector<std::string> out;
    for (auto& [bit, name] : webkit_types)
        if (mask & bit) out.emplace_back(name);
    if (mask & t_other) out.emplace_back("other");
    return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_within(std::string_view domain, std::string_view parent) {
    return domain == parent ||
           (domain.size() > parent.size() && ends_with(domain, parent) && domain[domain.size() - parent.size() - 1] == '.');
}

// A domain as WebKit takes it: lower-case ASCII. Returns nullopt for anything else (IDN in
// Unicode form, uBlock's "example.*" entities, wildcards).
std::optional<std::string> normalize_domain(std::string_view d) {
    if (d.empty() || d.front() == '.' || d.back() == '.') return std::nullopt;
    std::string out;
    out.reserve(d.size());
    for (char c : d) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok) return std::nullopt;
        out.push_back(c);
    }
    return out;
}

struct Domains {
    std::vector<std::string> include;  // bare domains, subdomains included
    std::vector<std::string> exclude;
};

// Which way a domain list may be approximated when WebKit cannot express it exactly: a block or
// a hiding rule may only apply on fewer pages than the list says, an exception on more.
enum class Widen { never, for_exception };

// Reads "a.com|~b.com" (network option) or "a.com,~b.com" (element hiding). The skip kind is set
// when the list cannot be expressed in the allowed direction.
std::optional<Domains> parse_domains(std::string_view text, char separator, Widen widen, std::string& skip) {
    const bool exception = widen == Widen::for_exception;
    Domains out;
    bool had_include = false, unusable_include = false;
    while (!text.empty()) {
        auto cut = text.find(separator);
        std::string_view entry = trim_whitespace(text.substr(0, cut));
        text = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
        if (entry.empty()) continue;
        bool negated = entry.front() == '~';
        if (negated) entry.remove_prefix(1);
        if (!negated) had_include = true;
        auto d = normalize_domain(entry);
        if (!d) {
            // For a block an unusable exclusion would widen it and an unusable inclusion only
            // narrows it; for an exception it is the other way round.
            if (negated && !exception) {
                skip = "domain";
                return std::nullopt;
            }
            if (!negated) unusable_include = true;
            continue;
        }
        (negated ? out.exclude : out.include).push_back(std::move(*d));
    }
    if (exception && unusable_include) {
        // The exception must at least cover the pages it names; it covers every page instead.
        out.include.clear();
    } else if (had_include && out.include.empty()) {
        skip = "domain";
        return std::nullopt;
    }
    if (!out.include.empty() && !out.exclude.empty()) {
        // Exclusions outside every inclusion change nothing; one inside cannot be written
        // because a WebKit trigger takes only one of if-domain and unless-domain. An exception
        // then keeps its inclusions whole.
        if (!exception)
            for (auto& e : out.exclude)
                for (auto& i : out.include)
                    if (is_within(e, i)) {
                        skip = "domain-mix";
                        return std::nullopt;
                    }
        out.exclude.clear();
    }
    return out;
}

std::vector<std::string> webkit_domains(const std::vector<std::string>& domains) {
    std::vector<std::string> out;
    out.reserve(domains.size());
    for (auto& d : domains) out.push_back("*" + d);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool is_domain_pattern(std::string_view p, std::string& domain) {
    if (!starts_with(p, "||")) return false;
    p.remove_prefix(2);
    if (!p.empty() && p.back() == '^') p.remove_suffix(1);
    auto d = normalize_domain(p);
    if (!d) return false;
    domain = *d;
    return true;
}

// Selectors WebKit's CSS parser does not know, used by Adblock Plus and uBlock extensions.
bool is_extended_selector(std::string_view s) {
    static constexpr std::string_view markers[] = {
        ":-abp-", ":has-text(", ":contains(", ":xpath(", ":upward(", ":remove(", ":style(", ":matches-css",
        ":min-text-length(", ":watch-attr(", ":others(", ":if(", ":if-not(", ":nth-ancestor(", ":matches-path(",
        ":matches-attr(", ":matches-media(", ":matches-prop(", ":remove-attr(", ":remove-class(", ":shadow",
    };
    for (auto m : markers)
        if (s.find(m) != std::string_view::npos) return true;
    return s.find('{') != std::string_view::npos || s.find('}') != std::string_view::npos;
}

struct CosmeticMarker {
    size_t pos = std::string_view::npos;
    std::string_view marker;
};

// Finds the element-hiding separator ("##", "#@#", "#?#", ...) of a line, if it is one.
CosmeticMarker find_cosmetic_marker(std::string_view line) {
    static constexpr std::string_view markers[] = {"#@$?#", "#@?#", "#@$#", "#@%#", "#$?#", "#@#", "#?#",
                                                   "#$#",   "#%#",  "##"};
    for (size_t pos = line.find('#'); pos != std::string_view::npos; pos = line.find('#', pos + 1)) {
        for (auto m : markers) {
            if (line.compare(pos, m.size(), m) != 0) continue;
            std::string_view domains = line.substr(0, pos);
            if (domains.find_first_of("/|^$?=&:*[]") != std::string_view::npos &&
                domains.find(".*") == std::string_view::npos)
                return {};
            return {pos, m};
        }
    }
    return {};
}

struct HideFilter {
    Domains domains;
    std::string selector;
};

struct ExceptionFilter {
    std::vector<std::string> domains;  // empty: everywhere
    std::string selector;
};

class Converter {
public:
    Converter(const ParseOptions& options, std::stop_token stop) : m_options(options), m_stop(std::move(stop)) {}

    void collect_badfilters(std::string_view text) {
        for_each_line(text, [&](std::string_view line) {
            if (line.empty() || line.front() == '!' || line.front() == '[') return;
            auto dollar = line.rfind('$');
            if (dollar == std::string_view::npos) return;
            std::string_view opts = line.substr(dollar + 1);
            std::string kept;
            bool bad = false;
            while (true) {
                auto cut = opts.find(',');
                std::string_view opt = opts.substr(0, cut);
                if (opt == "badfilter") bad = true;
                else {
                    if (!kept.empty()) kept += ',';
                    kept += opt;
                }
                if (cut == std::string_view::npos) break;
                opts.remove_prefix(cut + 1);
            }
            if (!bad) return;
            std::string target(line.substr(0, dollar));
            if (!kept.empty()) target += "$" + kept;
            m_badfilters.insert(std::move(target));
        });
    }

    void add(std::string_view text) {
        for_each_line(text, [&](std::string_view line) { add_line(line); });
    }

    ContentBlockingRules finish();

private:
    // A conversion takes seconds; the owner may want its thread back sooner.
    void check_stop() const {
        if (m_stop.stop_requested()) throw FilterSet::Stopped{};
    }

    template <class F>
    void for_each_line(std::string_view text, F f) {
        while (!text.empty()) {
            check_stop();
            auto cut = text.find('\n');
            f(trim_whitespace(text.substr(0, cut)));
            if (cut == std::string_view::npos) break;
            text.remove_prefix(cut + 1);
        }
    }

    void skip(const std::string& kind) { ++m_stats.skipped[kind]; }

    void add_line(std::string_view line) {
        ++m_stats.lines;
        if (line.empty() || line.front() == '!' || line.front() == '[') {
            ++m_stats.comments;
            return;
        }
        if (auto m = find_cosmetic_marker(line); m.pos != std::string_view::npos) {
            add_cosmetic(line.substr(0, m.pos), m.marker, trim_whitespace(line.substr(m.pos + m.marker.size())));
            return;
        }
        if (line.find("$$") != std::string_view::npos) {
            skip("html-filter");
            return;
        }
        add_network(line);
    }

    void add_cosmetic(std::string_view domain_text, std::string_view marker, std::string_view selector) {
        if (marker == "#?#" || marker == "#@?#" || marker == "#$?#" || marker == "#@$?#") return skip("extended-css");
        if (marker == "#$#" || marker == "#@$#") return skip("snippet");
        if (marker == "#%#" || marker == "#@%#") return skip("scriptlet");
        if (selector.empty()) return skip("invalid");
        if (starts_with(selector, "+js(")) return skip("scriptlet");
        if (selector.front() == '^') return skip("html-filter");
        if (is_extended_selector(selector)) return skip("extended-css");
        std::string kind;
        auto domains = parse_domains(domain_text, ',', marker == "#@#" ? Widen::for_exception : Widen::never, kind);
        if (!domains) return skip(kind);
        ++m_stats.filters;
        if (marker == "#@#") {
            // Exceptions are applied once every list is read.
            m_hide_exceptions.push_back({domains->include, std::string(selector)});
            return;
        }
        m_hides.push_back({std::move(*domains), std::string(selector)});
    }

    void add_network(std::string_view line) {
        if (m_badfilters.count(std::string(line))) return skip("badfilter");
        bool exception = starts_with(line, "@@");
        std::string_view body = exception ? line.substr(2) : line;

        std::string_view pattern = body, options;
        if (auto dollar = body.rfind('$'); dollar != std::string_view::npos) {
            pattern = body.substr(0, dollar);
            options = body.substr(dollar + 1);
            // In "/ab$/" the dollar belongs to the regular expression.
            if (starts_with(body, "/") && ends_with(body, "/") && !ends_with(pattern, "/")) {
                pattern = body;
                options = {};
            }
        }

        ContentRule rule;
        uint32_t include = 0, exclude = 0;
        bool important = false, generichide = false, elemhide = false;
        std::optional<Domains> domains;
        while (!options.empty()) {
            auto cut = options.find(',');
            std::string_view opt = trim_whitespace(options.substr(0, cut));
            options = cut == std::string_view::npos ? std::string_view{} : options.substr(cut + 1);
            if (opt.empty()) continue;
            bool negated = opt.front() == '~';
            std::string_view name = negated ? opt.substr(1) : opt;
            std::string_view value;
            if (auto eq = name.find('='); eq != std::string_view::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            if (name == "badfilter") {
                // Applied before any list is read: it takes its filter out.
                ++m_stats.filters;
                return;
            }
            if (auto bit = type_option(name); bit && value.empty()) {
                (negated ? exclude : include) |= *bit;
            } else if (name == "third-party" || name == "3p") {
                rule.load_types = {negated ? "first-party" : "third-party"};
            } else if (name == "first-party" || name == "1p") {
                rule.load_types = {negated ? "third-party" : "first-party"};
            } else if (name == "match-case" && !negated) {
                rule.case_sensitive = true;
            } else if (name == "domain" && !negated && !value.empty()) {
                std::string kind;
                domains = parse_domains(value, '|', exception ? Widen::for_exception : Widen::never, kind);
                if (!domains) return skip(kind);
            } else if (name == "important" && !negated) {
                important = true;
            } else if ((name == "generichide" || name == "ghide") && exception && !negated) {
                generichide = true;
            } else if ((name == "elemhide" || name == "ehide") && exception && !negated) {
                elemhide = true;
            } else {
                return skip("option:" + std::string(name));
            }
        }

        std::optional<std::string> url_filter;
        if (pattern.size() > 2 && pattern.front() == '/' && pattern.back() == '/') {
            url_filter = regex_to_url_filter(pattern.substr(1, pattern.size() - 2));
            if (!url_filter) return skip("regex");
        } else {
            url_filter = pattern_to_url_filter(pattern);
            if (!url_filter) return skip(is_ascii(pattern) ? "pattern" : "non-ascii");
        }
        rule.url_filter = std::move(*url_filter);
        if (domains) {
            rule.if_domains = webkit_domains(domains->include);
            rule.unless_domains = webkit_domains(domains->exclude);
        }

        uint32_t types = include ? include : (exclude ? default_types : 0);
        types &= ~exclude;
        bool page_options = generichide || elemhide || (types & t_document);
        if ((include || exclude) && types == 0 && !page_options) return skip("no-types");
        ++m_stats.filters;

        rule.action = exception ? ContentRule::Action::ignore_previous_rules : ContentRule::Action::block;
        auto& plain = exception ? m_exceptions : (important ? m_important : m_blocks);

        if (include == 0 && exclude == 0 && !generichide && !elemhide) {
            // An untyped block also matches whole pages and popups, which the undo after the
            // blocks takes back; $important blocks come after it, so they name their types.
            if (!important || exception) {
                plain.push_back(rule);
                return;
            }
            types = default_types;
        }
        if (types & subresource_types) {
            ContentRule r = rule;
            r.resource_types = webkit_type_names(types & subresource_types);
            plain.push_back(std::move(r));
        }
        if (types & t_subdocument) {
            ContentRule r = rule;
            r.resource_types = {"document"};
            r.load_contexts = {"child-frame"};
            plain.push_back(std::move(r));
        }
        if (types & t_popup) {
            ContentRule r = rule;
            r.resource_types = {"popup"};
            (exception ? m_exceptions : important ? m_important : m_popup_blocks).push_back(std::move(r));
        }
        if (types & t_document) {
            if (exception) {
                m_document_exceptions.push_back(document_exception(rule, pattern));
            } else {
                ContentRule r = rule;
                r.resource_types = {"document"};
                r.load_contexts = {"top-frame"};
                m_document_blocks.push_back(std::move(r));
            }
        }
        if (elemhide) m_elemhide.push_back(hiding_exception(rule, pattern));
        if (generichide) m_generichide.push_back(hiding_exception(rule, pattern));
    }

    // Element hiding applies with the page's own load (see the opening comment), so an
    // exception from it matches only that load and cannot touch any network rule.
    static ContentRule hiding_exception(const ContentRule& base, std::string_view pattern) {
        ContentRule r = base;
        r.action = ContentRule::Action::ignore_previous_rules;
        std::string domain;
        if (r.if_domains.empty() && r.unless_domains.empty() && is_domain_pattern(pattern, domain)) {
            r.url_filter = ".*";
            r.if_domains = {"*" + domain};
        }
        r.resource_types = {"document"};
        r.load_contexts = {"top-frame"};
        return r;
    }

    // $document cancels everything on the pages it names: every load whose top page matches.
    // A $domain option next to an address pattern is dropped, which only widens the exception.
    static ContentRule document_exception(const ContentRule& base, std::string_view pattern) {
        ContentRule r = base;
        r.action = ContentRule::Action::ignore_previous_rules;
        r.resource_types.clear();
        r.load_contexts.clear();
        std::string domain;
        if (is_domain_pattern(pattern, domain)) {
            r.if_domains = {"*" + domain};
            r.unless_domains.clear();
        } else if (r.url_filter != ".*") {
            r.if_top_url = {r.url_filter};
            r.if_domains.clear();
            r.unless_domains.clear();
        }
        r.url_filter = ".*";
        return r;
    }

    void emit(const ContentRule& r) {
        if (m_count) m_json += ',';
        append_rule_json(m_json, r);
        ++m_count;
    }

    // Hiding rules act with the top page's own load only; see the opening comment.
    static ContentRule hiding_rule(const std::vector<std::string>& if_domains,
                                   const std::vector<std::string>& unless_domains) {
        ContentRule r;
        r.action = ContentRule::Action::css_display_none;
        r.resource_types = {"document"};
        r.load_contexts = {"top-frame"};
        r.if_domains = if_domains;
        r.unless_domains = unless_domains;
        return r;
    }

    // WebKit drops a whole rule over one selector its parser refuses, so only selectors known to
    // parse share a rule; each of the others gets one of its own and can only lose itself.
    void emit_selector_groups(const std::vector<std::string>& selectors, const std::vector<std::string>& if_domains,
                              const std::vector<std::string>& unless_domains) {
        size_t per = std::max<size_t>(1, m_options.selectors_per_rule);
        ContentRule r = hiding_rule(if_domains, unless_domains);
        size_t in_rule = 0;
        auto flush = [&] {
            if (in_rule) emit(r);
            r.selector.clear();
            in_rule = 0;
        };
        for (auto& selector : selectors) {
            ++m_stats.hiding_selectors;
            if (!is_plain_css_selector(selector)) {
                ++m_stats.lone_selectors;
                ContentRule lone = hiding_rule(if_domains, unless_domains);
                lone.selector = selector;
                emit(lone);
                continue;
            }
            if (in_rule) r.selector += ", ";
            r.selector += selector;
            if (++in_rule == per) flush();
        }
        flush();
    }

    ParseOptions m_options;
    std::stop_token m_stop;
    ConversionStats m_stats;
    std::unordered_set<std::string> m_badfilters;
    // Each group of rules is kept as JSON text as it is read, then the groups are joined in order.
    struct RuleBuffer {
        std::string json;
        uint64_t count = 0;
        void push_back(const ContentRule& rule) {
            if (count++) json += ',';
            append_rule_json(json, rule);
        }
        bool empty() const { return count == 0; }
    };
    void emit(const RuleBuffer& buffer) {
        if (buffer.empty()) return;
        if (m_count) m_json += ',';
        m_json += buffer.json;
        m_count += buffer.count;
    }
    RuleBuffer m_blocks, m_popup_blocks, m_exceptions, m_important, m_generichide, m_elemhide, m_document_blocks,
        m_document_exceptions;
    std::vector<HideFilter> m_hides;
    std::vector<ExceptionFilter> m_hide_exceptions;
    std::string m_json;
    uint64_t m_count = 0;
};

// Selectors grouped under one domain list, in the order the lists first named them.
class SelectorGroups {
public:
    void add(const std::vector<std::string>& domains, const std::string& selector) {
        std::string key;
        for (auto& d : domains) key += d + ",";
        auto [it, fresh] = m_index.try_emplace(key, m_groups.size());
        if (fresh) m_groups.push_back({domains, {}});
        if (m_seen.insert(key + '\n' + selector).second) m_groups[it->second].selectors.push_back(selector);
    }
    struct Group {
        std::vector<std::string> domains;
        std::vector<std::string> selectors;
    };
    const std::vector<Group>& groups() const { return m_groups; }

private:
    std::unordered_map<std::string, size_t> m_index;
    std::unordered_set<std::string> m_seen;
    std::vector<Group> m_groups;
};

ContentBlockingRules Converter::finish() {
    size_t size = 1 << 16;
    for (auto* b : {&m_blocks, &m_popup_blocks, &m_exceptions, &m_important}) size += b->json.size() + 1;
    m_json.reserve(size);
    m_json = "[";
    emit(m_blocks);
    if (!m_blocks.empty()) {
        // Filters without a type also match whole pages; only $document and $popup may block those.
        ContentRule undo;
        undo.action = ContentRule::Action::ignore_previous_rules;
        undo.resource_types = {"document"};
        undo.load_contexts = {"top-frame"};
        emit(undo);
        undo.resource_types = {"popup"};
        undo.load_contexts.clear();
        emit(undo);
    }
    emit(m_popup_blocks);
    emit(m_exceptions);
    emit(m_important);

    // Element hiding, with its exceptions folded in.
    std::unordered_set<std::string> excepted_everywhere;
    std::unordered_map<std::string, std::vector<std::string>> excepted_on;
    for (auto& e : m_hide_exceptions) {
        if (e.domains.empty()) excepted_everywhere.insert(e.selector);
        else
            for (auto& d : e.domains) excepted_on[e.selector].push_back(d);
    }
    std::vector<std::string> generic;
    std::unordered_set<std::string> generic_seen;
    SelectorGroups generic_unless, specific;
    // A per-domain rule whose selector is excepted on a subdomain of one of its domains:
    // WebKit cannot take both if-domain and unless-domain, so the rule is followed by an
    // exception for those subdomains' pages.
    struct CarvedRule {
        std::vector<std::string> on, off;
        std::string selector;
    };
    std::vector<CarvedRule> carved;
    for (auto& h : m_hides) {
        check_stop();
        if (excepted_everywhere.count(h.selector)) continue;
        auto ex = excepted_on.find(h.selector);
        if (h.domains.include.empty()) {
            std::vector<std::string> unless = h.domains.exclude;
            if (ex != excepted_on.end()) unless.insert(unless.end(), ex->second.begin(), ex->second.end());
            if (unless.empty()) {
                if (generic_seen.insert(h.selector).second) generic.push_back(h.selector);
            } else {
                generic_unless.add(webkit_domains(unless), h.selector);
            }
            continue;
        }
        std::vector<std::string> on, off;
        for (auto& d : h.domains.include) {
            bool excepted = false;
            if (ex != excepted_on.end())
                for (auto& e : ex->second) {
                    if (is_within(d, e)) excepted = true;
                    else if (is_within(e, d)) off.push_back(e);
                }
            if (!excepted) on.push_back(d);
        }
        if (on.empty()) continue;
        if (off.empty()) specific.add(webkit_domains(on), h.selector);
        else carved.push_back({webkit_domains(on), webkit_domains(off), h.selector});
    }
    for (auto& c : carved) {
        ContentRule r = hiding_rule(c.on, {});
        r.selector = c.selector;
        ++m_stats.hiding_selectors;
        if (!is_plain_css_selector(c.selector)) ++m_stats.lone_selectors;
        emit(r);
        ContentRule off = hiding_rule(c.off, {});
        off.action = ContentRule::Action::ignore_previous_rules;
        off.selector.clear();
        emit(off);
    }
    emit_selector_groups(generic, {}, {});
    for (auto& g : generic_unless.groups()) emit_selector_groups(g.selectors, {}, g.domains);
    emit(m_generichide);
    for (auto& g : specific.groups()) emit_selector_groups(g.selectors, g.domains, {});
    emit(m_elemhide);
    emit(m_document_blocks);
    emit(m_document_exceptions);
    m_json += ']';

    ContentBlockingRules out;
    out.json = std::move(m_json);
    out.rules = m_count;
    out.stats = std::move(m_stats);
    return out;
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void append_list(std::string& out, std::string_view key, const std::vector<std::string>& values) {
    if (values.empty()) return;
    out += ",\"";
    out += key;
    out += "\":[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, values[i]);
    }
    out += ']';
}

}  // namespace

uint64_t ConversionStats::skipped_total() const {
    uint64_t n = 0;
    for (auto& [_, count] : skipped) n += count;
    return n;
}

void append_rule_json(std::string& out, const ContentRule& rule) {
    out += "{\"trigger\":{\"url-filter\":";
    append_json_string(out, rule.url_filter);
    if (rule.case_sensitive) out += ",\"url-filter-is-case-sensitive\":true";
    append_list(out, "resource-type", rule.resource_types);
    append_list(out, "load-type", rule.load_types);
    append_list(out, "load-context", rule.load_contexts);
    append_list(out, "if-domain", rule.if_domains);
    append_list(out, "unless-domain", rule.unless_domains);
    append_list(out, "if-top-url", rule.if_top_url);
    out += "},\"action\":{\"type\":";
    switch (rule.action) {
        case ContentRule::Action::block: out += "\"block\""; break;
        case ContentRule::Action::ignore_previous_rules: out += "\"ignore-previous-rules\""; break;
        case ContentRule::Action::css_display_none:
            out += "\"css-display-none\",\"selector\":";
            append_json_string(out, rule.selector);
            break;
    }
    out += "}}";
}

void FilterSet::add_filter_list(std::string_view text, const ParseOptions& options) {
    m_options = options;
    m_lists.emplace_back(text);
}

ContentBlockingRules FilterSet::into_content_blocking(std::stop_token stop) const {
    Converter converter(m_options, std::move(stop));
    for (auto& list : m_lists) converter.collect_badfilters(list);
    for (auto& list : m_lists) converter.add(list);
    return converter.finish();
}

ContentBlockingRules convert_filter_text(std::string_view text, const ParseOptions& options) {
    FilterSet set;
    set.add_filter_list(text, options);
    return set.into_content_blocking();
}

}  // namespace tessaline::filters
