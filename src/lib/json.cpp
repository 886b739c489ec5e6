#include "lib/json.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <map>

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

Json parse_json(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        throw JsonReadError(e.what());
    }
}

namespace {

// Builds the value itself so that it can see every key, including the ones a plain parse
// would silently overwrite.
class DuplicateTrackingSax {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit DuplicateTrackingSax(ParsedJson& out, std::unordered_map<const void*, std::vector<std::string>>& dups)
        : m_out(out), m_dups(dups) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool b) { return put(Json(b)); }
    bool number_integer(number_integer_t i) { return put(Json(i)); }
    bool number_unsigned(number_unsigned_t u) { return put(Json(u)); }
    bool number_float(number_float_t f, const string_t&) { return put(Json(f)); }
    bool string(string_t& s) { return put(Json(std::move(s))); }
    bool binary(binary_t&) { return put(Json(nullptr)); }
    bool start_object(std::size_t) {
        Json* node = place(Json::object());
        m_stack.push_back({node, {}});
        return true;
    }
    bool key(string_t& k) {
        auto& frame = m_stack.back();
        if (frame.node->contains(k)) {
            auto& list = m_dups[&frame.node->get_ref<const Json::object_t&>()];
            list.push_back(k);
            frame.node->erase(k);
        }
        frame.key = k;
        return true;
    }
    bool end_object() {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        Json* node = place(Json::array());
        m_stack.push_back({node, {}});
        return true;
    }
    bool end_array() {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        throw JsonReadError(ex.what());
    }

private:
    struct Frame {
        Json* node;
        std::string key;
    };
    bool put(Json v) {
        place(std::move(v));
        return true;
    }
    Json* place(Json v) {
        if (m_stack.empty()) {
            m_out.value = std::move(v);
            return &m_out.value;
        }
        auto& frame = m_stack.back();
        if (frame.node->is_array()) {
            frame.node->push_back(std::move(v));
            return &frame.node->back();
        }
        auto& slot = (*frame.node)[frame.key];
        slot = std::move(v);
        return &slot;
    }

    ParsedJson& m_out;
    std::unordered_map<const void*, std::vector<std::string>>& m_dups;
    std::vector<Frame> m_stack;
};

}  // namespace

const std::vector<std::string>* ParsedJson::duplicates_in(const Json& object) const {
    if (!object.is_object()) return nullptr;
    auto it = m_duplicates.find(&object.get_ref<const Json::object_t&>());
    return it == m_duplicates.end() ? nullptr : &it->second;
}

ParsedJson parse_json_tracking_duplicates(std::string_view text) {
    ParsedJson out;
    DuplicateTrackingSax sax(out, out.m_duplicates);
    Json::sax_parse(text, &sax);
    return out;
}

std::string to_compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string to_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string to_sorted_compact(const Json& v) {
    // nlohmann::json (not ordered) keeps object keys sorted.
    return nlohmann::json::parse(to_compact(v)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessaline
