#include "app/FrameCamera.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace nyra::app {

namespace {
bool IsFinite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
} // namespace

glm::vec3 ForwardFromYawPitch(float yaw, float pitch) {
    return {std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
}

glm::mat4 MakeLookAtView(const glm::vec3& eye, const glm::vec3& forward) {
    glm::vec3 dir = forward;
    const float length = glm::length(dir);
    if (!(length > 1e-6f) || !std::isfinite(length)) dir = {0.0f, 0.0f, 1.0f};
    else dir /= length;
    // NOTE: looking straight up or down makes the cross product with +y vanish, and the
    // look-at would divide by its zero length.
    glm::vec3 up{0.0f, 1.0f, 0.0f};
    if (glm::length(glm::cross(dir, up)) < 1e-4f) up = {0.0f, 0.0f, 1.0f};
    return glm::lookAtLH(eye, eye + dir, up);
}

glm::mat4 MakeViewFromRotation(const glm::vec3& eye, const glm::quat& rotation) {
    glm::quat q = rotation;
    const float lengthSq = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // The inverse is the conjugate over the squared length; a zero quaternion would divide by
    // zero and put NaN in every element of the view.
    if (!(lengthSq > 1e-12f) || !std::isfinite(lengthSq)) q = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    else q /= std::sqrt(lengthSq);
    const glm::mat4 rotationInverse = glm::mat4_cast(glm::conjugate(q));
    return rotationInverse * glm::translate(glm::mat4(1.0f), IsFinite(eye) ? -eye : glm::vec3(0.0f));
}

glm::mat4 MakeFrameProjection(float fovDeg, float aspect) {
    if (!(aspect > 0.0f) || !std::isfinite(aspect)) aspect = 1.0f;
    if (!(fovDeg > 0.0f && fovDeg < 180.0f)) fovDeg = 60.0f;
    glm::mat4 projection = glm::perspectiveLH_ZO(glm::radians(fovDeg), aspect, kFrameNearPlane, kFrameFarPlane);
    projection[1][1] = -projection[1][1];
    return projection;
}

glm::vec3 SunDirectionFromDegrees(float elevationDeg, float azimuthDeg) {
    const float el = glm::radians(elevationDeg);
    const float az = glm::radians(azimuthDeg);
    return {std::cos(az) * std::cos(el), std::sin(el), std::sin(az) * std::cos(el)};
}

} // namespace nyra::app
