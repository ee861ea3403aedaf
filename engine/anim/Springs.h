// The critically damped springs of the animation library, each set by a half-life (the time in
// which an undisturbed offset of a critically damped response falls to about 0.6 of its size)
// and evaluated in closed form: one call advances a state by any time step exactly. A half-life
// below 0 counts as 0. A step of 0 leaves every state unchanged. Pure functions; any thread.
#pragma once

#include <glm/vec3.hpp>

namespace nyra::anim {

// The spring rate of a half-life: (4 ln 2 / (h + 1e-5)) / 2, with h below 0 taken as 0.
float SpringRate(float halflife);
// An angle wrapped into [-pi, pi).
float WrapAngle(float angle);

// Decays an offset x and its velocity v toward zero, per component.
void DecaySpringDamper(glm::vec3& x, glm::vec3& v, float halflife, float dt);
// Moves the velocity v (and its acceleration a) toward the goal velocity g and integrates the
// position x exactly over dt, per component.
void SpringDamperExact(glm::vec3& x, glm::vec3& v, glm::vec3& a, const glm::vec3& goal, float halflife, float dt);
// Springs x (with velocity v) toward the goal.
void SpringDamper(float& x, float& v, float goal, float halflife, float dt);
// Springs the angle x (with angular velocity v) toward the goal along the shorter arc; x ends
// within pi of the goal and is not wrapped.
void SpringAngle(float& x, float& v, float goal, float halflife, float dt);

} // namespace nyra::anim
