/*
 * A recursive-descent recognizer decides whether a string is a CSS selector list within a fixed
 * subset, without building any tree. `is_plain_css_selector` runs a `Parser` over the text, and
 * `whole()` demands that `list()` consume all of it. Every method advances the shared cursor `m_i`
 * over `m_s` and returns false at the first thing it refuses. The caller then gives up, so only
 * `ident()` and the :nth-child retry rewind. Pseudo-class arguments recurse back into `list()`,
 * carrying flags for relative selectors and for being inside :has().
 */
#include "adblock/selector_syntax.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tessaline::filters {
namespace {

// The five CSS white-space characters; the '\0' that `peek()` returns past the end is none of
// them.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) {
    // Bytes at or above 0x80 start names, so a UTF-8 identifier passes byte by byte.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '-'; }

// ASCII-only lowering, used to match pseudo-class names regardless of case.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Pseudo-classes taken without parentheses, compared after lowering; any other bare one, such as
// ":visited", refuses the whole selector.
constexpr std::array<std::string_view, 31> plain_pseudo_classes{
    "active",       "any-link",    "checked",       "default",      "defined",      "disabled",
    "empty",        "enabled",     "first-child",   "first-of-type", "focus",       "focus-visible",
    "focus-within", "hover",       "in-range",      "indeterminate", "invalid",     "last-child",
    "last-of-type", "link",        "only-child",    "only-of-type", "optional",     "out-of-range",
    "placeholder-shown", "read-only", "read-write", "required",     "root",         "target",
    "valid",
};

class Parser {
public:
    explicit Parser(std::string_view s) : m_s(s) {}

    // The `at_end()` check makes trailing text fail: `list()` stops at a stray ")", as in "a )",
    // and leaves it unread.
    bool whole() { return list(false, false) && at_end(); }

private:
    bool at_end() const { return m_i >= m_s.size(); }
    // Past the end this yields '\0', so comparisons against a particular character simply fail
    // there.
    char peek(size_t ahead = 0) const { return m_i + ahead < m_s.size() ? m_s[m_i + ahead] : '\0'; }
    void spaces() {
        while (!at_end() && is_space(m_s[m_i])) ++m_i;
    }

    // The `&& ++m_i` in the loop condition consumes the comma and is always true. A trailing comma
    // ("a,") fails because `complex()` then finds nothing.
    bool list(bool relative, bool in_has) {
        do {
            spaces();
            if (!complex(relative, in_has)) return false;
            spaces();
        } while (!at_end() && m_s[m_i] == ',' && ++m_i);
        return true;
    }

    static bool is_combinator(char c) { return c == '>' || c == '+' || c == '~'; }

    // `relative` admits a leading combinator, as in ":has(> img)". For "div span", `before` is 3,
    // the spaces move past it, and the moved cursor stands for the descendant combinator. In "a*",
    // '*' follows with no gap, `m_i == before`, and the selector is refused.
    bool complex(bool relative, bool in_has) {
        if (relative && is_combinator(peek())) {
            ++m_i;
            spaces();
        }
        if (!compound(in_has)) return false;
        while (true) {
            size_t before = m_i;
            spaces();
            if (at_end() || peek() == ',' || peek() == ')') return true;
            if (is_combinator(peek())) {
                ++m_i;
                spaces();
            } else if (m_i == before) {
                return false;  // two compounds need a combinator or white space between them
            }
            if (!compound(in_has)) return false;
        }
    }

    // An optional type or '*', then any run of .class, #id, [attr] and :pseudo parts; at least one
    // part is required. Any other character ends the compound and is left for `complex()` to
    // judge.
    bool compound(bool in_has) {
        bool any = false;
        if (peek() == '*') {
            ++m_i;
            any = true;
        } else if (ident()) {
            any = true;
        }
        while (!at_end()) {
            char c = peek();
            if (c == '.') {
                ++m_i;
                if (!ident()) return false;
            } else if (c == '#') {
                ++m_i;
                if (!name()) return false;
            } else if (c == '[') {
                if (!attribute()) return false;
            } else if (c == ':') {
                if (!pseudo_class(in_has)) return false;
            } else {
                break;
            }
            any = true;
        }
        return any;
    }

    bool escape() {
        // "\" then one to six hex digits and an optional space, or any other character but a
        // line break.
        if (peek() != '\\') return false;
        // A backslash at the very end reads '\0' here and fails.
        char n = peek(1);
        if (n == '\0' || n == '\n' || n == '\r' || n == '\f') return false;
        m_i += 1;
        if (is_hex(n)) {
            // The first hex digit is `n` itself, so at most six digits are taken in all. For "\31
            // 0", the space ends the escape and "0" follows.
            for (int k = 0; k < 6 && is_hex(peek()); ++k) ++m_i;
            if (is_space(peek())) ++m_i;
        } else {
            ++m_i;
        }
        return true;
    }

    bool name_char() {
        if (peek() == '\\') return escape();
        if (!at_end() && is_name_char(peek())) {
            ++m_i;
            return true;
        }
        return false;
    }

    // One or two leading hyphens are allowed. If no name-start or escape follows, "--" alone still
    // counts, while "-" or "-5" rewinds and fails. The rewind matters to `compound()`, which tries
    // `ident()` first and must not lose a character it did not use.
    bool ident() {
        size_t start = m_i;
        if (peek() == '-') {
            ++m_i;
            if (peek() == '-') ++m_i;
        }
        bool first = false;
        if (peek() == '\\') first = escape();
        else if (!at_end() && is_name_start(peek())) {
            ++m_i;
            first = true;
        }
        if (!first && m_i - start < 2) {
            m_i = start;
            return false;
        }
        while (name_char()) {
        }
        return true;
    }

    // Ids after '#' may begin with a digit, so any name characters do; at least one is required.
    bool name() {
        size_t start = m_i;
        while (name_char()) {
        }
        return m_i > start;
    }

    // Entered on the opening quote. A backslash skips the next character, even a quote; an
    // unclosed string or a raw line break fails.
    bool string() {
        char quote = peek();
        ++m_i;
        while (!at_end()) {
            char c = m_s[m_i];
            if (c == quote) {
                ++m_i;
                return true;
            }
            if (c == '\n' || c == '\r' || c == '\f') return false;
            if (c == '\\') {
                if (m_i + 1 >= m_s.size()) return false;
                m_i += 2;
                continue;
            }
            ++m_i;
        }
        return false;
    }

    // Entered on '['. Takes "[name]" or "[name op value flag]", for example [href^="http" i]. An
    // unquoted value must be an identifier, so [x=1] fails.
    bool attribute() {
        ++m_i;
        spaces();
        if (!ident()) return false;
        spaces();
        if (peek() == ']') {
            ++m_i;
            return true;
        }
        if (peek() == '=') {
            ++m_i;
        } else if (std::string_view("~|^$*").find(peek()) != std::string_view::npos && peek(1) == '=') {
            m_i += 2;
        } else {
            return false;
        }
        spaces();
        if (peek() == '"' || peek() == '\'') {
            if (!string()) return false;
        } else if (!ident()) {
            return false;
        }
        spaces();
        if (peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S') {
            ++m_i;
            spaces();
        }
        if (peek() != ']') return false;
        ++m_i;
        return true;
    }

    // An+B as :nth-child takes it: "odd", "even", "5", "-n+3", "2n + 1".
    bool an_plus_b() {
        // Gathers every letter, digit, sign and space, then drops the spaces and lowers the rest.
        // "2n + 1" becomes "2n+1": the digit 2, 'n', '+', and the digits 1 at the end give true.
        // "-n+3" and a bare "n" pass; "3n-" fails on the missing digits. On false the cursor is
        // left advanced.
        spaces();
        size_t start = m_i;
        while (!at_end() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '+' || peek() == '-' ||
                             is_space(peek())))
            ++m_i;
        std::string text;
        for (char c : m_s.substr(start, m_i - start))
            if (!is_space(c)) text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // "of" starts a selector list and is not part of the number.
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "of") == 0) return false;
        if (text == "odd" || text == "even") return true;
        size_t i = 0;
        auto sign = [&] {
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        };
        auto digits = [&] {
            size_t from = i;
            while (i < text.size() && is_digit(text[i])) ++i;
            return i > from;
        };
        sign();
        bool a = digits();
        if (i < text.size() && text[i] == 'n') {
            ++i;
            if (i == text.size()) return true;
            if (text[i] != '+' && text[i] != '-') return false;
            ++i;
            return digits() && i == text.size();
        }
        return a && i == text.size();
    }

    // Entered on ':'. "::" is refused. Bare names are looked up in the list; functional ones
    // dispatch on the lowered name, and unknown ones fail.
    bool pseudo_class(bool in_has) {
        ++m_i;
        if (peek() == ':') return false;  // pseudo-elements are left to rules of their own
        size_t start = m_i;
        if (!ident()) return false;
        std::string id = lower(m_s.substr(start, m_i - start));
        if (peek() != '(')
            return std::find(plain_pseudo_classes.begin(), plain_pseudo_classes.end(), id) != plain_pseudo_classes.end();
        ++m_i;
        bool ok;
        if (id == "not" || id == "is" || id == "where") {
            // `in_has` is passed through, so :has inside a :not that is already within :has is
            // still refused.
            ok = list(false, in_has);
        } else if (id == "has") {
            // :has() may not hold another :has().
            ok = !in_has && list(true, true);
        } else if (id == "nth-child" || id == "nth-last-child") {
            // For ":nth-child(2n+1 of .a)", `an_plus_b` fails on the trailing "of". A fresh
            // `Parser` must then take all of "2n+1 " as the number, white space must follow "of",
            // and ".a" is parsed as a list.
            size_t before = m_i;
            ok = an_plus_b();
            if (!ok) {
                // "An+B of S"
                m_i = before;
                size_t of = m_s.find("of", m_i);
                if (of == std::string_view::npos) return false;
                Parser number(m_s.substr(m_i, of - m_i));
                if (!number.an_plus_b() || !number.at_end()) return false;
                m_i = of + 2;
                if (!is_space(peek())) return false;
                ok = list(false, in_has);
            }
        } else if (id == "nth-of-type" || id == "nth-last-of-type") {
            // These take no "of S" part.
            ok = an_plus_b();
        } else {
            return false;
        }
        spaces();
        if (!ok || peek() != ')') return false;
        ++m_i;
        return true;
    }

    // A view only: the text must outlive the parser.
    std::string_view m_s;
    size_t m_i = 0;
};

}  // namespace

// An empty selector gives false.
bool is_plain_css_selector(std::string_view selector) { return !selector.empty() && Parser(selector).whole(); }

}  // namespace tessaline::filters
