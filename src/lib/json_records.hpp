#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "lib/json.hpp"

namespace tessaline {

// Reads an enumeration from its exact JSON text; anything else is refused with the list of the
// accepted values ("unknown variant `x`, expected one of `a`, `b`, `c`").
template <class E, size_t N>
E read_enum_text(const Json& v, const std::array<std::string_view, N>& values, std::string_view type_name) {
    if (!v.is_string()) throw_invalid_type(v, fmt::format("enum {}", type_name));
    const auto& text = v.get_ref<const std::string&>();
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

// A list of records as a JSON array, each written by its `to_json`.
template <class T>
Json json_array(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

}  // namespace tessaline
