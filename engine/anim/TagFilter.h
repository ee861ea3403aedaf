// Which clips a motion-database search may jump into, by their tags. Tags compare as exact,
// case-sensitive strings. Plain data; any thread.
#pragma once

#include <string>
#include <vector>

namespace nyra::anim {

struct AnimClip;

struct TagFilter {
    std::vector<std::string> anyOf;  // when not empty, a clip needs at least one of these tags
    std::vector<std::string> noneOf; // a clip with any of these tags is refused (tested first)

    bool Accepts(const AnimClip& clip) const;
    bool Empty() const { return anyOf.empty() && noneOf.empty(); }
};

} // namespace nyra::anim
