// Traversal of obstacles by motion matching: the kinds of traversal, whose names are also the
// clip tags that mark traversal clips, and what analysing one traversal clip finds. Plain data;
// any thread.
#pragma once

#include <cstdint>

namespace nyra::anim {

enum class TraversalType : uint8_t { None = 0, StepOver = 1, JumpOver = 2, ClimbUp = 3, DropDown = 4 };

// One analysed traversal clip; times in seconds from the clip's start.
struct TraversalClipInfo {
    uint32_t clip = 0; // index in the motion database's clip list
    TraversalType type = TraversalType::None;
    float takeoff = 0.0f;          // the feet leave the ground
    float cross = 0.0f;            // the obstacle is crossed
    float land = 0.0f;             // the feet are down again
    float end = 0.0f;              // min(land + 0.35, duration): the traversal is over
    float obstacleDistance = 0.0f; // from the root's start to the obstacle along the approach
    float crossOffset = 0.0f;      // how far the root is past the obstacle at `cross`
    float height = 0.0f;           // the obstacle height (or drop depth) the clip was captured for
    float approachSpeed = 0.0f;    // m/s of the root along the approach, start to takeoff
};

} // namespace nyra::anim
