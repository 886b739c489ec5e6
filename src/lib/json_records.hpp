#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "lib/json.hpp"

namespace tessaline {

// Finds an enumeration's exact text among its values; anything else is refused with the list of
// the accepted values ("unknown variant `x`, expected one of `a`, `b`, `c`").
template <class E, size_t N>
E enum_from_text(std::string_view text, const std::array<std::string_view, N>& values) {
    for (size_t i = 0; i < N; ++i)
        if (text == values[i]) return static_cast<E>(i);
    std::string expected;
    if constexpr (N == 2) {
        expected = fmt::format("`{}` or `{}`", values[0], values[1]);
    } else {
        expected = "one of ";
        for (size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i ? ", " : "", values[i]);
    }
    throw JsonReadError(fmt::format("unknown variant `{}`, expected {}", text, expected));
}

// Reads an enumeration from its exact JSON text, as `enum_from_text`.
template <class E, size_t N>
E read_enum_text(const Json& v, const std::array<std::string_view, N>& values, std::string_view type_name) {
    if (!v.is_string()) throw_invalid_type(v, fmt::format("enum {}", type_name));
    return enum_from_text<E>(v.get_ref<const std::string&>(), values);
}

// A list of records as a JSON array, each written by its `to_json`.
template <class T>
Json json_array(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

}  // namespace tessaline
