/*
 * Each Update picks the active camera of highest priority, ages that camera's shake and writes the
 * view to position, rotation and fov. A change of choice restarts the blend timer, and the view
 * moves from the previous camera to the current one as both stand now. Cameras are known by their
 * index in `cameras`, so removing or reordering entries would redirect `current` and `previous`.
 */
#include "gameplay/CameraDirector.h"

#include <algorithm>
#include <cmath>

namespace nyra::gameplay {

namespace {
// The search compares with a strict greater-than, so an active camera at this priority or below is
// not chosen.
constexpr int32_t kNoPriority = -999999;
constexpr float kShakeFloor = 0.001f;
} // namespace

uint32_t CameraDirector::AddCamera(std::string name, const glm::vec3& cameraPosition, float cameraFov) {
    DirectorCamera camera;
    camera.name = std::move(name);
    camera.position = cameraPosition;
    camera.fov = cameraFov;
    cameras.push_back(std::move(camera));
    return static_cast<uint32_t>(cameras.size() - 1);
}

DirectorCamera* CameraDirector::GetCamera(uint32_t index) {
    return index < cameras.size() ? &cameras[index] : nullptr;
}

const DirectorCamera* CameraDirector::GetCamera(uint32_t index) const {
    return index < cameras.size() ? &cameras[index] : nullptr;
}

glm::quat DirectorSlerp(const glm::quat& from, const glm::quat& to, float t) {
    glm::quat target = to;
    float d = glm::dot(from, target);
    // A quaternion and its negation are the same rotation; flipping one keeps the blend on the
    // shorter arc.
    if (d < 0.0f) {
        target = -target;
        d = -d;
    }
    // Nearly the same rotation: sin θ is too small to divide by.
    if (d > 0.9999999f) return from * (1.0f - t) + target * t;
    const float theta = std::acos(d);
    const float sinTheta = std::sin(theta);
    return from * (std::sin((1.0f - t) * theta) / sinTheta) + target * (std::sin(t * theta) / sinTheta);
}

void CameraDirector::Update(float dt) {
    if (cameras.empty()) return;

    int32_t best = kNoPriority;
    uint32_t chosen = kNone;
    for (uint32_t i = 0; i < cameras.size(); ++i) {
        // Among equal priorities the lowest index wins, so a tie does not switch cameras back and
        // forth.
        if (cameras[i].active && cameras[i].priority > best) {
            best = cameras[i].priority;
            chosen = i;
        }
    }
    if (chosen != current) {
        previous = current;
        current = chosen;
        blendTimer = 0.0f;
    }
    if (current >= cameras.size()) return;

    DirectorCamera& c = cameras[current];
    if (c.shakeDuration > 0.0f) {
        c.shakeTime += dt;
        if (c.shakeTime >= c.shakeDuration) {
            c.shakeAmplitude = 0.0f;
            c.shakeDuration = 0.0f;
        } else {
            // The expiry test above keeps the base over 0. Halfway through the shake, with dt 0.1
            // and shakeDecay 5, the factor is 0.5^0.5, about 0.71.
            c.shakeAmplitude *= std::pow(1.0f - c.shakeTime / c.shakeDuration, dt * c.shakeDecay);
        }
    }

    blendTimer += dt;
    // A blend time of 0 or less is a cut (and never divides 0 by 0).
    float t = blendTime > 0.0f ? std::clamp(blendTimer / blendTime, 0.0f, 1.0f) : 1.0f;
    if (blendMode == 1) t = t * t * (3.0f - 2.0f * t);

    position = c.position;
    rotation = c.rotation;
    fov = c.fov;
    if (previous < cameras.size() && t < 1.0f) {
        const DirectorCamera& p = cameras[previous];
        position = c.position * t + p.position * (1.0f - t);
        rotation = DirectorSlerp(p.rotation, c.rotation, t);
        fov = p.fov + (c.fov - p.fov) * t;
    }

    // The offset goes onto the output and not into the camera's own position, so shaking leaves no
    // drift behind.
    if (c.shakeAmplitude > kShakeFloor) {
        const float a = c.shakeTime * c.shakeFrequency;
        const float amplitude = c.shakeAmplitude;
        position.x += std::sin(a) * amplitude;
        position.y += std::cos(1.3f * a) * amplitude * 0.7f;
        position.z += std::sin(0.7f * a) * amplitude * 0.3f;
    }
}

} // namespace nyra::gameplay
