#pragma once
#include <string_view>

namespace tessaline::filters {

// True when `selector` is a selector list that WebKit's CSS parser is sure to take: type,
// class, id and attribute selectors, combinators, and a short list of pseudo-classes (:not, :is,
// :where, :has outside another :has, :nth-*, structural and state ones). WebKit drops a whole
// element-hiding rule over one selector it refuses, so only selectors this accepts share a rule.
bool is_plain_css_selector(std::string_view selector);

}  // namespace tessaline::filters
