#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace tessaline {

// A record's values by key, read from an object (keys in any order, unknown keys ignored) or
// from an array of exactly its values in order. Absent keys give nullptr; `record` names it in
// messages ("struct NewColumn").
std::vector<const Json*> record_values(const Json& value, const std::string& record,
                                       std::initializer_list<const char*> keys);

// A required value of `record_values`: "missing field `key`" when absent.
const Json& required_value(const Json* value, const char* key);

}  // namespace tessaline
