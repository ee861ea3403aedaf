// How the Kinetry character's request is shaped for the clips it has: straight walks and a
// straight run, turning walks and turns on the spot, no running turn.
// - A run is not started until a turn is nearly done: no clip runs through a sharp turn, and a
//   walk warped to running pace overstretches the legs and slides the planted feet. So the part
//   of the desired speed above the walking speed is let in only as the facing comes round: all
//   of it within kRunFullAngle of the direction, none of it beyond kRunNoneAngle.
// - While moving, the facing is turned the last way toward the one asked for: the straight
//   clips keep whatever small error a turn left, and the rig's turn correction would otherwise
//   walk the character crabwise for good. Errors beyond kFacingCorrectionRange are left to the
//   turning clips.
// Pure functions; any thread.
#pragma once

#include <glm/vec3.hpp>

namespace nyra::kinetry {

inline constexpr float kRunFullAngle = 0.35f;          // rad
inline constexpr float kRunNoneAngle = 1.0f;           // rad
inline constexpr float kFacingCorrectionHalflife = 0.3f; // s: half the error is gone after it
inline constexpr float kFacingCorrectionRange = 1.2f;  // rad

// `desired` (horizontal, m/s) with its speed above `walkSpeed` scaled by how well `facingYaw`
// points along it (smoothly between the two angles); unchanged at or below the walking speed.
glm::vec3 RampRunSpeed(const glm::vec3& desired, float facingYaw, float walkSpeed);

// `yaw` after a step of `dt` turning it toward `goal` (exponentially, kFacingCorrectionHalflife),
// or unchanged when the two lie kFacingCorrectionRange or more apart. Not wrapped.
float CorrectFacing(float yaw, float goal, float dt);

} // namespace nyra::kinetry
