#pragma once
#include <cstdint>

namespace tessaline::limits {

// The largest file of each kind that the program reads from its data folders. Each is far
// beyond any real file of its kind, so a larger one is damage or a planted file: it is refused
// before a byte of it is read, and never held in memory whole.
inline constexpr uint64_t mib = 1'048'576;

inline constexpr uint64_t corkboard_file = 1 * mib;  // a board of a thousand columns is about 300 KB
inline constexpr uint64_t posts_file = 64 * mib;     // also every copy of it set aside
inline constexpr uint64_t update_state_file = 65'536;
inline constexpr uint64_t rules_manifest = 1 * mib;  // as the rules server may send them
inline constexpr uint64_t rules_signature = 8'192;
inline constexpr uint64_t rules_blob = 32 * mib;
inline constexpr uint64_t filter_rule_count = 64;  // a rule count in decimal digits
// The largest attachment that can be staged. An attachment is read in pieces, never whole, and
// only when it holds the bytes it was attached with.
inline constexpr uint64_t media_file = 512 * mib;

}  // namespace tessaline::limits
