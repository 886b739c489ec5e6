#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/error.hpp"

namespace tessaline {

// Objects keep their keys in insertion order: every record writes its keys in a fixed order.
using Json = nlohmann::ordered_json;

// A value of the wrong type or range. Its text reads like the messages of a strict typed reader
// ("invalid type: string \"true\", expected a boolean"), which users and callers rely on.
class JsonReadError : public Error {
public:
    using Error::Error;
};

// The "unexpected" half of a type error: `string "x"`, `integer `5``, `map`, ...
std::string describe_json(const Json& value);
[[noreturn]] void throw_invalid_type(const Json& value, std::string_view expected);

bool read_bool(const Json& v);
std::string read_string(const Json& v);
uint32_t read_u32(const Json& v);
uint64_t read_u64(const Json& v);
int64_t read_i64(const Json& v);
double read_f64(const Json& v);

template <class T, class F>
std::vector<T> read_vec(const Json& v, F&& read_one) {
    if (!v.is_array()) throw_invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (auto& e : v) out.push_back(read_one(e));
    return out;
}

// Reads the members of a record from an object: keys in any order, unknown keys ignored.
class ObjectReader {
public:
    // `record` names the record in messages, e.g. "struct ColumnBounds".
    ObjectReader(const Json& value, std::string record);
    bool has(const std::string& key) const;
    const Json& required(const std::string& key) const;  // "missing field `key`"
    const Json* optional(const std::string& key) const;   // absent or null -> nullptr
    const Json& value() const { return m_value; }

private:
    const Json& m_value;
    std::string m_record;
};

// Arrays and objects nested this deep are refused by every reader of files and bodies: each
// level costs stack in whatever walks the value later (a writer, a comparison), so the input
// must not choose how deep that goes.
inline constexpr size_t json_nesting_limit = 128;

// One step from a container to a value inside it: a key of an object or an index of an array.
struct JsonStep {
    std::string key;
    size_t index = 0;
    bool in_array = false;
};
// The steps from the top of a parsed value to one of the objects inside it.
using JsonPath = std::vector<JsonStep>;

// Called during the parse for each key given again in one object, with the path to that object.
using RepeatedKeyHandler = std::function<void(const JsonPath& object, const std::string& key)>;

// Parses one JSON value with white space around it and nothing else after it (a NUL byte
// included), in one pass and with nesting below `json_nesting_limit`. A key given twice keeps
// its last value; the handler, when given, is told of it. Syntax errors throw JsonReadError with
// the parser's description.
Json parse_json(std::string_view text, const RepeatedKeyHandler& on_repeated_key = {});

// A text used as a name: a file name, a profile, a column id. A NUL would cut it short where it
// becomes a path or reaches the engine, so one is refused here.
std::string read_name(const Json& v);

// Serialised forms: compact for commands and events, two-space pretty for files.
std::string to_compact(const Json& v);
std::string to_pretty(const Json& v);
// Compact with object keys sorted at every level (objects handed to page scripts).
std::string to_sorted_compact(const Json& v);

}  // namespace tessaline
