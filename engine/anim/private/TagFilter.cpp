/*
 * Decides by tags whether a clip may be used: one noneOf tag rejects it even if anyOf matches, and
 * an empty anyOf accepts whatever remains.
 */
#include "anim/TagFilter.h"

#include <algorithm>

#include "asset/AnimClip.h"

namespace nyra::anim {

namespace {

bool HasAny(const std::vector<std::string>& wanted, const std::vector<std::string>& tags) {
    for (const std::string& tag : wanted)
        if (std::find(tags.begin(), tags.end(), tag) != tags.end()) return true;
    return false;
}

} // namespace

bool TagFilter::Accepts(const AnimClip& clip) const {
    if (HasAny(noneOf, clip.tags)) return false;
    return anyOf.empty() || HasAny(anyOf, clip.tags);
}

} // namespace nyra::anim
