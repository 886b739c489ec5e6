/*
 * Adblock Plus address patterns and "/regex/" bodies are turned into WebKit url-filter regular
 * expressions. Each result is checked with a strict recognizer before it is returned.
 * `pattern_to_url_filter` strips the "||", "|" and trailing "|" anchors, trims wildcards that add
 * nothing, and rewrites the rest one character at a time. `regex_to_url_filter` rewrites a few
 * shorthand forms and refuses other constructs. Both end in `is_webkit_url_filter`, which runs
 * `Parser` over the output, so anything it refuses comes back as nullopt.
 */
#include "adblock/url_filters.hpp"

#include <algorithm>
#include <cctype>

namespace tessaline::filters {
namespace {

// WebKit's `^` cannot be an alternation with the end of the address, so a separator is a
// character outside this set; a trailing one also accepts the end.
constexpr std::string_view separator_class = "[^a-zA-Z0-9_.%-]";
constexpr std::string_view host_anchor = "^[^:]+://+([^/]+\\.)?";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}


// Only ASCII 0x20 to 0x7e: tabs and control characters are refused.
bool is_printable(char c) { return c >= 0x20 && c <= 0x7e; }
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?'; }
// Letters and digits after a backslash are classes or back-references WebKit does not take.
bool is_escapable(char c) { return is_printable(c) && !is_alnum(c); }

class Parser {
public:
    explicit Parser(std::string_view s) : m_s(s) {}

    // One leading '^' is consumed here, so `atom()` refuses any later one. An empty pattern or a
    // bare "^" fails because `sequence()` needs a term.
    bool whole() {
        if (!m_s.empty() && m_s.front() == '^') ++m_i;
        return sequence(0) && at_end();
    }

private:
    bool at_end() const { return m_i >= m_s.size(); }

    // Terms up to the end or, inside a group, up to its ")". At least one.
    bool sequence(int depth) {
        bool any = false;
        while (!at_end()) {
            char c = m_s[m_i];
            if (c == ')') {
                // A ')' at depth 0 has no group to close.
                if (depth == 0) return false;
                break;
            }
            if (c == '$') {
                // '$' is accepted only outside groups and as the last character.
                if (depth != 0 || m_i + 1 != m_s.size()) return false;
                ++m_i;
                break;
            }
            if (!atom(depth)) return false;
            if (!at_end() && is_quantifier(m_s[m_i])) {
                ++m_i;
                // A second quantifier has nothing to repeat (or asks for a lazy match).
                if (!at_end() && is_quantifier(m_s[m_i])) return false;
            }
            any = true;
        }
        return any;
    }

    // A group recurses one level deeper and must close; "()" fails since the inner sequence is
    // empty. A backslash may escape punctuation only. Bare quantifiers, braces, '|', an inner '^'
    // and a stray ']' are refused, while '.' and other printable characters pass.
    bool atom(int depth) {
        char c = m_s[m_i];
        switch (c) {
            case '(':
                ++m_i;
                if (!sequence(depth + 1) || at_end() || m_s[m_i] != ')') return false;
                ++m_i;
                return true;
            case '[': return char_class();
            case '\\':
                if (m_i + 1 >= m_s.size() || !is_escapable(m_s[m_i + 1])) return false;
                m_i += 2;
                return true;
            case '*': case '+': case '?': case '{': case '}': case '|': case '^': case ']':
                return false;
            default:
                if (!is_printable(c)) return false;
                ++m_i;
                return true;
        }
    }

    // One character of a class, or -1.
    int class_atom() {
        if (at_end()) return -1;
        char c = m_s[m_i];
        if (c == '\\') {
            if (m_i + 1 >= m_s.size() || !is_escapable(m_s[m_i + 1])) return -1;
            m_i += 2;
            // The escaped character's code is returned, so range ends can be compared.
            return static_cast<unsigned char>(m_s[m_i - 1]);
        }
        if (!is_printable(c) || c == '[' || c == ']') return -1;
        ++m_i;
        return static_cast<unsigned char>(c);
    }

    // Entered on '['; an optional '^' negates. "[]" and "[^]" are refused. '-' makes a range only
    // when no ']' follows, so in "[a-]" it is a literal. "[z-a]" fails because `to < from`, and so
    // does a failed end, which is -1.
    bool char_class() {
        ++m_i;
        if (!at_end() && m_s[m_i] == '^') ++m_i;
        bool any = false;
        while (true) {
            if (at_end()) return false;
            if (m_s[m_i] == ']') {
                ++m_i;
                return any;
            }
            int from = class_atom();
            if (from < 0) return false;
            if (m_i + 1 < m_s.size() && m_s[m_i] == '-' && m_s[m_i + 1] != ']') {
                ++m_i;
                int to = class_atom();
                if (to < from) return false;
            }
            any = true;
        }
    }

    std::string_view m_s;
    size_t m_i = 0;
};

// Characters escaped when copying a literal pattern character; '*' and '^' are rewritten before
// this check.
bool is_regex_special(char c) {
    switch (c) {
        case '.': case '+': case '?': case '(': case ')': case '[': case ']': case '{': case '}':
        case '|': case '\\': case '$':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<std::string> pattern_to_url_filter(std::string_view p) {
    if (!is_ascii(p)) return std::nullopt;
    bool host = false, start = false, end = false;
    // "||" must be tested before "|".
    if (starts_with(p, "||")) {
        host = true;
        p.remove_prefix(2);
    } else if (starts_with(p, "|")) {
        start = true;
        p.remove_prefix(1);
    }
    if (!p.empty() && p.back() == '|') {
        end = true;
        p.remove_suffix(1);
    }
    // A url-filter matches anywhere, so unanchored leading and trailing '*' add nothing: "*ad*"
    // becomes "ad".
    if (!host && !start)
        while (!p.empty() && p.front() == '*') p.remove_prefix(1);
    if (!end)
        while (!p.empty() && p.back() == '*') p.remove_suffix(1);

    std::string out;
    out.reserve(p.size() + 32);
    if (host) out += host_anchor;
    if (start) out += '^';
    bool closed = false;
    // True while the characters after "||" can still be part of the host name; the first other
    // character ends it.
    bool in_host = host;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (in_host && c == '^') {
            // A separator right after the host name: canonical addresses always go on with the
            // port or the path there. Far cheaper for WebKit to compile than the general form.
            out += "[/:]";
            in_host = false;
            continue;
        }
        if (in_host && !(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) in_host = false;
        if (c == '*') {
            out += ".*";
        } else if (c == '^') {
            // For a trailing '^' without "|", "/ad^" becomes "/ad([^a-zA-Z0-9_.%-].*)?$", matching
            // either the end or a separator and the rest. `closed` keeps a second '$' from being
            // added.
            if (i + 1 == p.size()) {
                if (end) {
                    out += separator_class;
                    out += '?';
                } else {
                    out += '(';
                    out += separator_class;
                    out += ".*)?$";
                    closed = true;
                }
            } else {
                out += separator_class;
            }
        } else {
            if (is_regex_special(c)) out += '\\';
            out += c;
        }
    }
    if (end && !closed) out += '$';
    // A pattern of wildcards only, such as "*", matches every address.
    if (out.empty()) out = ".*";
    if (!is_webkit_url_filter(out)) return std::nullopt;
    return out;
}

// "\d" and "\w" are written out as classes and "(?:" as a plain group; anything else outside
// WebKit's subset (alternation, counted repetition, look-around, back-references, inner anchors,
// and whatever does not parse) is refused.
std::optional<std::string> regex_to_url_filter(std::string_view body) {
    // An empty body is refused.
    if (body.empty() || !is_ascii(body)) return std::nullopt;
    std::string out;
    bool in_class = false;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\\') {
            if (i + 1 >= body.size()) return std::nullopt;
            char n = body[++i];
            // Inside a class only the ranges are added, since the brackets are already open.
            if (n == 'd') out += in_class ? "0-9" : "[0-9]";
            else if (n == 'w') out += in_class ? "a-zA-Z0-9_" : "[a-zA-Z0-9_]";
            else if ((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z') || (n >= '0' && n <= '9')) return std::nullopt;
            else {
                out += '\\';
                out += n;
            }
            continue;
        }
        // Class content is copied as is until ']'.
        if (in_class) {
            if (c == ']') in_class = false;
            out += c;
            continue;
        }
        switch (c) {
            case '[': in_class = true; break;
            case '|': case '{': case '}': return std::nullopt;
            // '^' is allowed only first and '$' only last; both are copied.
            case '^': if (i != 0) return std::nullopt; break;
            case '$': if (i + 1 != body.size()) return std::nullopt; break;
            case '(':
                // "(?:" becomes a plain group; look-around and any other "(?" form is refused.
                if (i + 1 < body.size() && body[i + 1] == '?') {
                    if (i + 2 < body.size() && body[i + 2] == ':') {
                        out += '(';
                        i += 2;
                        continue;
                    }
                    return std::nullopt;
                }
                break;
            default: break;
        }
        out += c;
    }
    // An unclosed class is refused before the final check.
    if (in_class || !is_webkit_url_filter(out)) return std::nullopt;
    return out;
}

bool is_webkit_url_filter(std::string_view pattern) { return Parser(pattern).whole(); }

}  // namespace tessaline::filters
