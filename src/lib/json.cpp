#include "lib/json.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

namespace tessaline {

std::string describe_json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
        case Json::value_t::number_float: {
            double d = v.get<double>();
            std::string s = fmt::format("{}", d);
            if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
            return fmt::format("floating point `{}`", s);
        }
        case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

void throw_invalid_type(const Json& value, std::string_view expected) {
    throw JsonReadError(fmt::format("invalid type: {}, expected {}", describe_json(value), expected));
}

bool read_bool(const Json& v) {
    if (!v.is_boolean()) throw_invalid_type(v, "a boolean");
    return v.get<bool>();
}

std::string read_string(const Json& v) {
    if (!v.is_string()) throw_invalid_type(v, "a string");
    return v.get<std::string>();
}

namespace {
template <class T>
T read_integer(const Json& v, const char* name) {
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            throw JsonReadError(fmt::format("invalid value: integer `{}`, expected {}", u, name));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (i < 0 || static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())) throw JsonReadError(fmt::format("invalid value: integer `{}`, expected {}", i, name));
        } else {
            if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                i > static_cast<int64_t>(std::numeric_limits<T>::max()))
                throw JsonReadError(fmt::format("invalid value: integer `{}`, expected {}", i, name));
        }
        return static_cast<T>(i);
    }
    throw_invalid_type(v, name);
}
}  // namespace

uint32_t read_u32(const Json& v) { return read_integer<uint32_t>(v, "u32"); }
uint64_t read_u64(const Json& v) { return read_integer<uint64_t>(v, "u64"); }
int64_t read_i64(const Json& v) { return read_integer<int64_t>(v, "i64"); }

double read_f64(const Json& v) {
    if (!v.is_number()) throw_invalid_type(v, "f64");
    return v.get<double>();
}

ObjectReader::ObjectReader(const Json& value, std::string record) : m_value(value), m_record(std::move(record)) {
    if (!value.is_object()) throw_invalid_type(value, m_record);
}

bool ObjectReader::has(const std::string& key) const { return m_value.contains(key); }

const Json& ObjectReader::required(const std::string& key) const {
    auto it = m_value.find(key);
    if (it == m_value.end()) throw JsonReadError(fmt::format("missing field `{}`", key));
    return *it;
}

const Json* ObjectReader::optional(const std::string& key) const {
    auto it = m_value.find(key);
    if (it == m_value.end() || it->is_null()) return nullptr;
    return &*it;
}

namespace {

// Builds the value from the parser's events. Each open container is held on a stack of its own
// and moved into its parent when it closes, so nothing points into a value that is still
// growing. An open object keeps its entries in a plain list with the position of every key: a
// key given again is found without a scan, and the parse stays linear in the length of the text.
class StrictBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit StrictBuilder(const RepeatedKeyHandler& on_repeated_key) : m_on_repeated_key(on_repeated_key) {}

    Json take() { return std::move(m_top); }

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool b) { return add(Json(b)); }
    bool number_integer(number_integer_t i) { return add(Json(i)); }
    bool number_unsigned(number_unsigned_t u) { return add(Json(u)); }
    bool number_float(number_float_t f, const string_t&) { return add(Json(f)); }
    bool string(string_t& s) { return add(Json(std::move(s))); }
    bool binary(binary_t&) { return add(Json(nullptr)); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        Frame& frame = m_open.back();
        std::optional<size_t> earlier = find_key(frame, k);
        if (earlier) {
            frame.slot = *earlier;
            if (m_on_repeated_key) m_on_repeated_key(m_path, k);
            return true;
        }
        frame.slot = frame.entries.size();
        if (!frame.positions.empty() || frame.entries.size() == small_object) {
            if (frame.positions.empty())
                for (size_t i = 0; i < frame.entries.size(); ++i) frame.positions.emplace(frame.entries[i].first, i);
            frame.positions.emplace(k, frame.slot);
        }
        frame.entries.emplace_back(std::move(k), Json());
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        throw JsonReadError(ex.what());
    }

private:
    struct Frame {
        bool is_object = false;
        Json::array_t items;
        std::vector<std::pair<std::string, Json>> entries;
        std::unordered_map<std::string, size_t> positions;  // key -> index, once the object is large
        size_t slot = 0;                                     // the entry the next value fills
    };
    // Up to this many keys a scan of the entries is quicker than a map.
    static constexpr size_t small_object = 16;

    static std::optional<size_t> find_key(const Frame& frame, const std::string& key) {
        if (!frame.positions.empty()) {
            auto it = frame.positions.find(key);
            return it == frame.positions.end() ? std::nullopt : std::optional<size_t>(it->second);
        }
        for (size_t i = 0; i < frame.entries.size(); ++i)
            if (frame.entries[i].first == key) return i;
        return std::nullopt;
    }

    bool open(bool is_object) {
        if (m_open.size() + 1 >= json_nesting_limit) throw JsonReadError("recursion limit exceeded");
        if (!m_open.empty()) m_path.push_back(step_into(m_open.back()));
        m_open.emplace_back().is_object = is_object;
        return true;
    }

    bool close() {
        Frame& frame = m_open.back();
        Json value;
        if (frame.is_object) {
            value = Json::object();
            Json::object_t::Container& entries = value.get_ref<Json::object_t&>();
            entries.reserve(frame.entries.size());
            for (auto& [k, v] : frame.entries) entries.emplace_back(std::move(k), std::move(v));
        } else {
            value = Json::array();
            value.get_ref<Json::array_t&>() = std::move(frame.items);
        }
        m_open.pop_back();
        if (!m_open.empty()) m_path.pop_back();
        return add(std::move(value));
    }

    static JsonStep step_into(const Frame& parent) {
        if (!parent.is_object) return JsonStep{{}, parent.items.size(), true};
        return JsonStep{parent.entries[parent.slot].first, 0, false};
    }

    bool add(Json v) {
        if (m_open.empty()) {
            m_top = std::move(v);
            return true;
        }
        Frame& frame = m_open.back();
        if (frame.is_object) frame.entries[frame.slot].second = std::move(v);
        else frame.items.push_back(std::move(v));
        return true;
    }

    const RepeatedKeyHandler& m_on_repeated_key;
    std::vector<Frame> m_open;
    JsonPath m_path;  // the steps to the innermost open container
    Json m_top;
};

// nlohmann's lexer takes a NUL byte for the end of the input, as if the text were a C string:
// a value followed by a NUL and anything at all would read as that value alone. A raw NUL is
// never part of a JSON text (inside a string it must be escaped), so wherever the first one
// stands, the text is refused: the parse fails before it, or the value ends there.
[[noreturn]] void refuse_nul(std::string_view text, size_t at) {
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < at; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    throw JsonReadError(
        fmt::format("parse error at line {}, column {}: a NUL character after the JSON value; expected end of input",
                    line, at - line_start + 1));
}

}  // namespace

Json parse_json(std::string_view text, const RepeatedKeyHandler& on_repeated_key) {
    StrictBuilder builder(on_repeated_key);
    Json::sax_parse(text, &builder);
    if (size_t nul = text.find('\0'); nul != std::string_view::npos) refuse_nul(text, nul);
    return builder.take();
}

std::string read_name(const Json& v) {
    std::string text = read_string(v);
    if (text.find('\0') != std::string::npos)
        throw JsonReadError(fmt::format("invalid value: {}, expected a name without NUL characters", describe_json(v)));
    return text;
}

std::string to_compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string to_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string to_sorted_compact(const Json& v) {
    // nlohmann::json (not ordered) keeps object keys sorted.
    return nlohmann::json::parse(to_compact(v)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessaline
