// Traversal of obstacles by motion matching. At load, every clip tagged "traversal" with a kind
// tag (step_over, jump_over, climb_up, drop_down) is measured from its own motion: when the feet
// leave the ground, when the obstacle is crossed, when they land, where the obstacle stood and
// how fast the run-up was. At run time ProbeObstacle casts rays ahead of the character through a
// callback and classifies what it finds, and ChooseTraversal picks the clip that fits best, lines
// its obstacle up with the real one and makes the motion controller jump into it.
//
//   RayCast cast = [&](glm::vec3 origin, glm::vec3 dir, float length) { return physics ray ...; };
//   const ObstacleProbe probe = ProbeObstacle(cast, feet, yaw, settings);
//   if (probe.type != TraversalType::None && ChooseTraversal(state, probe, controller, feet, speed)) ...
//
// Main thread; the analysis samples into the calling thread's scratch poses. Info lines go to the
// "Animation" log.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <glm/vec3.hpp>

#include "asset/AnimClip.h"
#include "asset/Skeleton.h"

namespace nyra::anim {

class MotionDatabase;
struct MotionController;
struct RigBones;

enum class TraversalType : uint8_t { None = 0, StepOver = 1, JumpOver = 2, ClimbUp = 3, DropDown = 4 };

// The answer of a ray cast: the nearest hit within the maximum distance.
struct RayHit {
    bool hit = false;
    glm::vec3 point{0.0f};  // world
    glm::vec3 normal{0.0f}; // world
    float distance = 0.0f;  // along the ray
};

// (origin, unit direction, maximum distance) -> the nearest hit.
using RayCast = std::function<RayHit(const glm::vec3&, const glm::vec3&, float)>;

struct TraversalProbeSettings {
    float lookAhead = 3.0f;      // m, horizontal ray length
    float stepMaxHeight = 0.45f; // highest step_over
    float jumpMaxHeight = 0.95f; // highest jump_over
    float maxThickness = 0.8f;   // deeper obstacles cannot be stepped or jumped over
    float climbMinHeight = 0.25f;
    float climbMaxHeight = 0.8f;
    float dropMinHeight = 0.35f;
    float dropMaxHeight = 1.2f;
    float landTolerance = 0.3f; // largest height difference before and behind that counts as "over"
};

struct ObstacleProbe {
    TraversalType type = TraversalType::None;
    glm::vec3 point{0.0f};  // the face hit at the feet' height; for a drop, the edge
    glm::vec3 normal{0.0f}; // horizontal unit normal toward the character; for a drop, -facing
    float distance = 0.0f;  // horizontal, character to face or edge
    float height = 0.0f;    // obstacle top (or drop depth) over the feet
    float thickness = 0.0f; // depth along the facing; 2 when no far edge within 2 m; 0 for a drop
    float landHeight = 0.0f; // ground behind over the feet; for a drop, minus the depth
};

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

// The traversal in progress; its owner plays it to `end` and then clears `active`.
struct TraversalState {
    std::vector<TraversalClipInfo> clips; // the library's analysed clips
    bool active = false;
    TraversalClipInfo info;
    ObstacleProbe probe;
    float contactTime = 0.0f; // land (climb_up), takeoff (drop_down), cross (step_over, jump_over)
    glm::vec3 target{0.0f};   // where the root should be at contactTime
    float yaw = 0.0f;         // heading into the obstacle
    float heightScale = 1.0f; // real over captured height (climb_up, drop_down)
    float extraLift = 0.0f;   // step_over and jump_over: how much higher than captured
    float startTime = 0.0f;
    float weight = 1.0f;
};

// The first of step_over, jump_over, climb_up, drop_down among the clip's tags, else None.
TraversalType TraversalTypeFromTags(const AnimClip& clip);
// "step_over", "jump_over", "climb_up", "drop_down"; "" for anything else.
const char* TraversalTypeName(TraversalType type);
// 1 inside [a, b] with smoothstep ramps of min((b - a) / 2, f) at both ends; 0 at and beyond
// the ends; 1 everywhere strictly inside for f of 0 or less.
float TraversalWindowWeight(float t, float a, float b, float f);

// The traversal clips of the database's clip list, measured; a clip without a clear run-up is
// rejected with a line. Empty unless the rig bones are complete.
std::vector<TraversalClipInfo> AnalyseTraversalClip(const MotionDatabase& database, const Skeleton& skeleton,
                                                    const RigBones& rig);

// What lies ahead of a character standing at `feet` facing `yaw`; None without a callable cast.
ObstacleProbe ProbeObstacle(const RayCast& cast, const glm::vec3& feet, float yaw, const TraversalProbeSettings& s);

// Starts the analysed clip that fits `probe` best at the time that lines its obstacle up with
// the real one. False, changing nothing, while a traversal is active, for a probe of None, a
// controller without entries, or no clip that fits.
bool ChooseTraversal(TraversalState& state, const ObstacleProbe& probe, MotionController& controller,
                     const glm::vec3& position, float speed);

} // namespace nyra::anim
