// The matrices of a rendered frame: left-handed views and the left-handed, depth 0-to-1
// perspective with Y pointing down in clip space. Every function returns finite matrices for
// finite input; degenerate input falls back as documented instead of producing NaN.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace nyra::app {

inline constexpr float kFrameNearPlane = 0.1f;
inline constexpr float kFrameFarPlane = 500.0f;

// The view of a frame without a director camera: from (0, 10, -15), looking along +z and down
// by 0.3 rad, with a vertical field of view of 60 degrees.
inline constexpr float kDefaultViewEye[3] = {0.0f, 10.0f, -15.0f};
inline constexpr float kDefaultViewPitch = 0.3f;
inline constexpr float kDefaultViewYaw = 0.0f;
inline constexpr float kDefaultViewFovDeg = 60.0f;

// The camera of the last rendered frame, as the engine keeps it between frames.
struct FrameCameraRecord {
    glm::mat4 viewProjection{1.0f};
    float reserved[2] = {0.0f, 0.0f};
    float viewportWidth = 0.0f;
    float viewportHeight = 0.0f;
    bool valid = false;
};

// The direction a yaw and pitch look along (radians; yaw 0 looks along +z, positive pitch
// looks down): (sin(yaw) cos(pitch), -sin(pitch), cos(yaw) cos(pitch)).
glm::vec3 ForwardFromYawPitch(float yaw, float pitch);

// Left-handed look-at from `eye` along `forward` with up (0, 1, 0). A forward of zero length
// looks along +z; a forward parallel to the up axis (straight up or down) takes +z as its up.
glm::mat4 MakeLookAtView(const glm::vec3& eye, const glm::vec3& forward);

// The view of a camera at `eye` turned by `rotation`: the rotation matrix of its inverse
// times a translation by -eye. The rotation is normalised first; one of zero or non-finite
// length is taken as the identity.
glm::mat4 MakeViewFromRotation(const glm::vec3& eye, const glm::quat& rotation);

// Left-handed perspective, depth 0 to 1, near 0.1, far 500, vertical field of view in degrees,
// with element [1][1] negated. A non-positive or non-finite aspect is taken as 1, and a field
// of view outside (0, 180) degrees as 60.
glm::mat4 MakeFrameProjection(float fovDeg, float aspect);

// The direction towards the sun: (cos az cos el, sin el, sin az cos el), angles in degrees.
glm::vec3 SunDirectionFromDegrees(float elevationDeg, float azimuthDeg);

} // namespace nyra::app
