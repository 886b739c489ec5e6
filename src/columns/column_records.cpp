/*
 * Reads a record's values in one of two ways: from an array holding exactly one element per key,
 * taken in order, or from an object looked up by key. The results are pointers into the given
 * Json. required_value turns an absent pointer into a missing-field error.
 */
#include "columns/column_records.hpp"

#include <fmt/format.h>

namespace tessaline {

std::vector<const Json*> record_values(const Json& value, const std::string& record,
                                       std::initializer_list<const char*> keys) {
    std::vector<const Json*> out;
    if (value.is_array()) {
        size_t n = keys.size();
        std::string expected = fmt::format("{} with {} element{}", record, n, n == 1 ? "" : "s");
        // For record "struct NewColumn" with keys id and url, a one-element array gives "invalid
        // length 1, expected struct NewColumn with 2 elements".
        if (value.size() < n) throw JsonReadError(fmt::format("invalid length {}, expected {}", value.size(), expected));
        if (value.size() > n)
            throw JsonReadError(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        for (size_t i = 0; i < n; ++i) out.push_back(&value[i]);
        return out;
    }
    ObjectReader r(value, record);
    for (const char* key : keys) {
        auto it = value.find(key);
        out.push_back(it == value.end() ? nullptr : &*it);
    }
    return out;
}

const Json& required_value(const Json* value, const char* key) {
    if (!value) throw JsonReadError(fmt::format("missing field `{}`", key));
    return *value;
}

}  // namespace tessaline
