/*
 * Parses manifest text into a Manifest with a strict JSON reader that knows only the manifest's
 * own shape. A single cursor, m_i, walks the string. read_struct drives each object: it asks a
 * per-type field table for the keys it knows, skips other keys with skip_value, and refuses known
 * keys that are duplicated or absent. Scalars go through read_number and read_string_body, enter
 * and leave count nesting, and every error becomes a ManifestReadError naming a line and a column.
 */
#include "rules/manifest.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>
#include <optional>
#include <variant>

#include "lib/encoding.hpp"
#include "lib/json.hpp"

namespace tessaline {
namespace {

// The manifest comes from the network. Its signature is checked before it is read, but the
// reader still refuses anything outside the one shape it knows: a known key given twice could
// otherwise let two readers of one signed file see different bundles, and nested values are
// bounded so that no input can exhaust the stack.
class ManifestReader {
public:
    explicit ManifestReader(std::string_view text) : m_s(text) {}

    Manifest read() {
        // The top-level value must itself be the manifest object, and only whitespace may follow
        // it.
        Manifest m = read_struct<Manifest>("struct Manifest", [&](Manifest& out) { return manifest_fields(out); });
        if (peek_past_whitespace()) fail_peek("trailing characters");
        return m;
    }

private:
    struct Number {
        // A non-negative integer that fits is kept as uint64_t and a negative one that fits as
        // int64_t; everything else is a double. Callers pick their error message by which of the
        // three they get.
        std::variant<uint64_t, int64_t, double> value;
    };
    // What a value turned out to be when it was not what a field needs.
    struct Unexpected {
        std::string text;
    };

    using FieldReader = std::function<bool(const std::string& key)>;

    // Reads the fields of one object. `fields` reads the value of a key it knows and answers
    // true, or answers false for a key to skip. Each known key may appear once.
    template <class T, class Fields>
    T read_struct(std::string_view expected, Fields&& make_reader) {
        // The object is value-initialised, so a `generated` key that never appears leaves that
        // string empty.
        T out{};
        auto c = peek_past_whitespace();
        if (!c) fail_peek("EOF while parsing a value");
        if (*c != '{') unexpected_value(expected);
        enter();
        ++m_i;
        // make_reader receives the object being filled and answers with the keys it knows plus a
        // reader bound to that object.
        auto [known, reader] = make_reader(out);
        std::vector<std::string> seen;
        bool first = true;
        for (;;) {
            auto key = next_key(first);
            if (!key) break;
            bool is_known = false;
            // Unknown keys are not recorded, so they may repeat without error; only known keys are
            // checked for duplicates.
            for (auto& k : known) is_known = is_known || k == *key;
            if (is_known) {
                for (auto& s : seen)
                    if (s == *key) fail_here(fmt::format("duplicate field `{}`", *key));
                seen.push_back(*key);
            }
            expect_colon();
            // A known key whose reader answers false is still skipped, so the cursor always ends
            // past the value.
            if (!is_known || !reader(*key)) skip_value();
        }
        ++m_i;  // the closing brace
        leave();
        for (auto& k : known) {
            bool present = false;
            for (auto& s : seen) present = present || s == k;
            // Every known key is required except `generated`. The check runs after the closing
            // brace, so an absent key is reported at the position just past it.
            if (!present && k != "generated") fail_here(fmt::format("missing field `{}`", k));
        }
        return out;
    }

    std::pair<std::vector<std::string>, FieldReader> manifest_fields(Manifest& m) {
        // The keys listed here must match the branches below: a listed key without a branch would
        // be skipped yet still counted as seen.
        return {{"format", "version", "generated", "app", "files"}, [this, &m](const std::string& key) {
                    if (key == "format") m.format = read_u32();
                    else if (key == "version") m.version = read_u64();
                    else if (key == "generated") m.generated = read_string();
                    else if (key == "app") m.app = read_string();
                    else if (key == "files") read_files(m.files);
                    else return false;
                    return true;
                }};
    }

    std::pair<std::vector<std::string>, FieldReader> entry_fields(FileEntry& e) {
        return {{"sha256", "size"}, [this, &e](const std::string& key) {
                    if (key == "sha256") e.sha256 = read_string();
                    else if (key == "size") e.size = read_u64();
                    else return false;
                    return true;
                }};
    }

    // A map of path to entry; a path given twice keeps its later entry.
    void read_files(std::map<std::string, FileEntry>& files) {
        auto c = peek_past_whitespace();
        if (!c) fail_peek("EOF while parsing a value");
        if (*c != '{') unexpected_value("a map");
        // The map and each entry object inside it count as one level each toward the nesting
        // limit.
        enter();
        ++m_i;
        bool first = true;
        for (;;) {
            auto key = next_key(first);
            if (!key) break;
            expect_colon();
            // Each entry is read as its own struct, so its fields go through the same duplicate
            // and required-key checks.
            files[*key] = read_struct<FileEntry>("struct FileEntry", [&](FileEntry& out) { return entry_fields(out); });
        }
        ++m_i;
        leave();
    }

    // The next key of an object, or nullopt at its closing brace (left unread).
    std::optional<std::string> next_key(bool& first) {
        auto c = peek_past_whitespace();
        if (!c) fail_peek("EOF while parsing an object");
        if (*c == '}') return std::nullopt;
        // Every key after the first must be preceded by a comma, and a comma followed directly by
        // `}` is refused.
        if (!first) {
            if (*c != ',') fail_peek("expected `,` or `}`");
            ++m_i;
            c = peek_past_whitespace();
            if (c && *c == '}') fail_peek("trailing comma");
        }
        first = false;
        if (!c) fail_peek("EOF while parsing a value");
        if (*c != '"') fail_peek("key must be a string");
        // Reading starts at the opening quote, which read_string_body steps over.
        return read_string_body();
    }

    void expect_colon() {
        auto c = peek_past_whitespace();
        if (!c) fail_peek("EOF while parsing an object");
        if (*c != ':') fail_peek("expected `:`");
        ++m_i;
    }

    uint64_t read_unsigned(uint64_t max, std::string_view expected) {
        auto c = peek_past_whitespace();
        if (!c) fail_peek("EOF while parsing a value");
        // Only a byte that can start a number goes to read_number; any other value is described by
        // unexpected_value instead.
        if (*c != '-' && !(*c >= '0' && *c <= '9')) unexpected_value(expected);
        Number n = read_number();
        if (auto* u = std::get_if<uint64_t>(&n.value)) {
            // For a u32 field, 4294967296 parses as a uint64_t and fails here because it is larger
            // than UINT32_MAX.
            if (*u > max) fail_here(fmt::format("invalid value: integer `{}`, expected {}", *u, expected));
            return *u;
        }
        // A negative integer such as -1 arrives as int64_t and is refused with its value. -0
        // arrives as a double and is refused as the wrong type.
        if (auto* i = std::get_if<int64_t>(&n.value))
            fail_here(fmt::format("invalid value: integer `{}`, expected {}", *i, expected));
        fail_here(fmt::format("invalid type: {}, expected {}", describe_json(Json(std::get<double>(n.value))), expected));
    }
    uint32_t read_u32() { return static_cast<uint32_t>(read_unsigned(UINT32_MAX, "u32")); }
    uint64_t read_u64() { return read_unsigned(UINT64_MAX, "u64"); }

    std::string read_string() {
        auto c = peek_past_whitespace();
        if (!c) fail_peek("EOF while parsing a value");
        if (*c != '"') unexpected_value("a string");
        return read_string_body();
    }

    // Describes the value at hand and fails: scalars are read first (so the position is past
    // them), objects and arrays are named where they start.
    [[noreturn]] void unexpected_value(std::string_view expected) {
        // The caller has already peeked, so m_i sits on a non-whitespace byte inside the text.
        char c = m_s[m_i];
        std::string what;
        if (c == '"') what = describe_json(Json(read_string_body()));
        else if (c == 't') read_ident("true"), what = "boolean `true`";
        else if (c == 'f') read_ident("false"), what = "boolean `false`";
        else if (c == 'n') read_ident("null"), what = "null";
        else if (c == '-' || (c >= '0' && c <= '9')) {
            Number n = read_number();
            if (auto* u = std::get_if<uint64_t>(&n.value)) what = fmt::format("integer `{}`", *u);
            else if (auto* i = std::get_if<int64_t>(&n.value)) what = fmt::format("integer `{}`", *i);
            else what = describe_json(Json(std::get<double>(n.value)));
        } else if (c == '[') what = "sequence";
        else if (c == '{') what = "map";
        else fail_peek("expected value");
        fail_here(fmt::format("invalid type: {}, expected {}", what, expected));
    }

    // On a wrong byte the cursor is moved past it first, so the reported column is that byte's own
    // one-based position.
    void read_ident(std::string_view word) {
        for (char w : word) {
            if (m_i >= m_s.size()) fail_here("EOF while parsing a value");
            if (m_s[m_i] != w) {
                ++m_i;
                fail_here("expected ident");
            }
            ++m_i;
        }
    }

    // Checks any value for syntax and drops it.
    void skip_value() {
        auto c = peek_past_whitespace();
        if (!c) fail_peek("EOF while parsing a value");
        switch (*c) {
            case '"': read_string_body(); return;
            case 't': read_ident("true"); return;
            case 'f': read_ident("false"); return;
            case 'n': read_ident("null"); return;
            case '[': {
                enter();
                ++m_i;
                auto d = peek_past_whitespace();
                // An empty array is accepted at once. Otherwise values are skipped one by one,
                // each followed by a comma or the closing bracket.
                if (d && *d == ']') {
                    ++m_i;
                    leave();
                    return;
                }
                for (;;) {
                    skip_value();
                    d = peek_past_whitespace();
                    if (!d) fail_peek("EOF while parsing a list");
                    if (*d == ']') break;
                    if (*d != ',') fail_peek("expected `,` or `]`");
                    ++m_i;
                    d = peek_past_whitespace();
                    if (d && *d == ']') fail_peek("trailing comma");
                }
                ++m_i;
                leave();
                return;
            }
            case '{': {
                enter();
                ++m_i;
                bool first = true;
                // next_key also checks the commas and refuses trailing ones, so skipped objects
                // follow the same rules as read ones, except that their keys may repeat.
                while (next_key(first)) {
                    expect_colon();
                    skip_value();
                }
                ++m_i;
                leave();
                return;
            }
            default:
                if (*c == '-' || (*c >= '0' && *c <= '9')) {
                    read_number();
                    return;
                }
                fail_peek("expected value");
        }
    }

    Number read_number() {
        size_t start = m_i;
        bool negative = false;
        // m_i points at `-` or a digit here, because every caller checks that before calling.
        if (m_s[m_i] == '-') {
            negative = true;
            ++m_i;
        }
        auto digit_at = [&](size_t i) { return i < m_s.size() && m_s[i] >= '0' && m_s[i] <= '9'; };
        if (!digit_at(m_i)) {
            if (m_i < m_s.size()) ++m_i;
            fail_here("invalid number");
        }
        // A leading zero may not be followed by another digit: `0` and `0.5` are numbers, but `01`
        // is refused.
        if (m_s[m_i] == '0' && digit_at(m_i + 1)) fail_peek("invalid number");
        bool overflow = false;
        uint64_t value = 0;
        while (digit_at(m_i)) {
            uint64_t d = static_cast<uint64_t>(m_s[m_i] - '0');
            // This tests whether value*10+d would exceed UINT64_MAX without overflowing. Once it
            // would, later digits are still consumed and the number is read as a double, as with
            // 18446744073709551616.
            if (value > (UINT64_MAX - d) / 10) overflow = true;
            else value = value * 10 + d;
            ++m_i;
        }
        bool is_float = overflow;
        if (m_i < m_s.size() && m_s[m_i] == '.') {
            is_float = true;
            ++m_i;
            if (!digit_at(m_i)) {
                if (m_i < m_s.size()) ++m_i;
                fail_here("invalid number");
            }
            while (digit_at(m_i)) ++m_i;
        }
        if (m_i < m_s.size() && (m_s[m_i] == 'e' || m_s[m_i] == 'E')) {
            is_float = true;
            ++m_i;
            if (m_i < m_s.size() && (m_s[m_i] == '+' || m_s[m_i] == '-')) ++m_i;
            if (!digit_at(m_i)) {
                if (m_i < m_s.size()) ++m_i;
                fail_here("invalid number");
            }
            while (digit_at(m_i)) ++m_i;
        }
        if (!is_float) {
            if (!negative) return {value};
            // INT64_MIN has no positive counterpart, so a magnitude of exactly INT64_MAX + 1 maps
            // to it directly, and a larger one falls through to strtod.
            if (value <= static_cast<uint64_t>(INT64_MAX) + 1) {
                int64_t i = value == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(value);
                // -0 is returned as a double so that it keeps its sign.
                if (value == 0) return {-0.0};
                return {i};
            }
        }
        // strtod reads the exact text already checked for syntax, and an infinite result means the
        // magnitude is beyond the range of a double.
        std::string text(m_s.substr(start, m_i - start));
        double d = std::strtod(text.c_str(), nullptr);
        if (std::isinf(d)) fail_here("number out of range");
        return {d};
    }

    // A string starting at the opening quote; escapes resolved, the bytes checked as UTF-8.
    std::string read_string_body() {
        ++m_i;
        std::string out;
        for (;;) {
            if (m_i >= m_s.size()) fail_here("EOF while parsing a string");
            // Bytes at or above 0x80 are copied as they are, and their UTF-8 form is checked once
            // the whole string has been read.
            unsigned char c = static_cast<unsigned char>(m_s[m_i]);
            if (c == '"') {
                ++m_i;
                break;
            }
            if (c < 0x20) {
                ++m_i;
                fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++m_i;
                continue;
            }
            ++m_i;
            if (m_i >= m_s.size()) fail_here("EOF while parsing a string");
            char e = m_s[m_i++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': append_utf8(out, read_escaped_code_point()); break;
                default: fail_here("invalid escape");
            }
        }
        // The error points just past the closing quote rather than at the bad byte.
        if (utf8_error(out)) fail_at(m_i, "invalid unicode code point");
        return out;
    }

    uint32_t read_hex4() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (m_i >= m_s.size()) fail_here("unexpected end of hex escape");
            char h = m_s[m_i++];
            uint32_t d;
            if (h >= '0' && h <= '9') d = static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') d = static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') d = static_cast<uint32_t>(h - 'A' + 10);
            else fail_here("invalid escape");
            v = v * 16 + d;
        }
        return v;
    }

    uint32_t read_escaped_code_point() {
        uint32_t first = read_hex4();
        if (first >= 0xdc00 && first <= 0xdfff) fail_here("invalid unicode code point");
        if (first < 0xd800 || first > 0xdbff) return first;
        if (m_i + 1 >= m_s.size() || m_s[m_i] != '\\' || m_s[m_i + 1] != 'u') {
            fail_here("lone leading surrogate in hex escape");
        }
        m_i += 2;
        uint32_t second = read_hex4();
        if (second < 0xdc00 || second > 0xdfff) fail_here("invalid unicode code point");
        return 0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00);
    }

    // Encodes a code point as UTF-8 in one to four bytes; 0xE9, for example, becomes 0xC3 0xA9.
    static void append_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) out.push_back(static_cast<char>(cp));
        else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
    }

    // Moves the cursor over JSON whitespace and answers the next byte without consuming it, or
    // nullopt at the end of the text.
    std::optional<char> peek_past_whitespace() {
        while (m_i < m_s.size()) {
            char c = m_s[m_i];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
            ++m_i;
        }
        return std::nullopt;
    }

    void enter() {
        // m_depth counts down from json_nesting_limit and fails on reaching zero, so at most
        // json_nesting_limit - 1 objects and arrays can be open at once.
        if (--m_depth == 0) fail_here("recursion limit exceeded");
    }
    void leave() { ++m_depth; }

    // Positions count lines from 1 and, within a line, the bytes before `index`.
    [[noreturn]] void fail_at(size_t index, std::string_view text) {
        size_t line = 1, line_start = 0;
        for (size_t k = 0; k < index && k < m_s.size(); ++k)
            if (m_s[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        throw ManifestReadError(fmt::format("{} at line {} column {}", text, line, index - line_start));
    }
    [[noreturn]] void fail_here(std::string_view text) { fail_at(m_i, text); }
    // Used when the byte at m_i has only been peeked. Adding one reports that byte's one-based
    // column, capped at the end of the text.
    [[noreturn]] void fail_peek(std::string_view text) { fail_at(std::min(m_i + 1, m_s.size()), text); }

    std::string_view m_s;
    size_t m_i = 0;
    size_t m_depth = json_nesting_limit;
};

}  // namespace

// Each call uses a fresh reader, so the cursor and the depth count start over.
Manifest read_manifest(std::string_view bytes) { return ManifestReader(bytes).read(); }

}  // namespace tessaline
