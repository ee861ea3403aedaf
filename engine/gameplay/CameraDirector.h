// The camera director: named cameras, of which the active one of highest priority is shown,
// with a blend from the camera shown before and a decaying shake. The engine owns one and
// updates it once per frame after the fixed steps; its output becomes the frame's view while
// the chosen camera is active with a priority above 0 ("EditorCamera", priority 0, never takes
// over). Game code and the sequence hooks move their cameras through GetCamera.
//
//   uint32_t cam = director.AddCamera("Chase", {0, 3, -6}, 70.0f);
//   director.GetCamera(cam)->priority = 10;
//   director.Update(frameDt);
//   view from director.position, director.rotation, director.fov
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace nyra::gameplay {

struct DirectorCamera {
    std::string name;
    int32_t priority = 0;     // higher wins; ties go to the earlier camera
    bool active = true;       // only active cameras take part in the choice
    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    float fov = 60.0f;        // vertical, degrees
    float shakeAmplitude = 0.0f; // metres
    float shakeFrequency = 10.0f; // radians per second
    float shakeDuration = 0.0f;  // seconds to decay to nothing; 0: the shake does not decay
    float shakeTime = 0.0f;      // seconds of shake elapsed
    float shakeDecay = 2.0f;     // decay exponent per second
};

class CameraDirector {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // Appends a camera (priority 0, active) and returns its index. Indices stay valid: cameras
    // are never removed.
    uint32_t AddCamera(std::string name, const glm::vec3& position, float fov);
    // The camera at `index`, or null when the index is not below the number of cameras.
    DirectorCamera* GetCamera(uint32_t index);
    const DirectorCamera* GetCamera(uint32_t index) const;

    // Chooses the camera, decays its shake, blends from the previous camera over `blendTime`
    // and writes the output. With no camera active the output keeps its last value. `dt` is the
    // frame time in seconds.
    void Update(float dt);

    std::vector<DirectorCamera> cameras;  // insertion order
    uint32_t current = kNone;             // the chosen camera
    uint32_t previous = kNone;            // the camera chosen before it
    float blendTimer = 0.0f;              // seconds since `current` was chosen
    float blendTime = 1.0f;               // seconds a blend lasts; 0 or less cuts
    uint8_t blendMode = 1;                // 1 smoothstep, anything else linear
    glm::vec3 position{0.0f};             // output
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    float fov = 60.0f;
};

// The director's rotation blend: the shorter way from `from` to `to` at t in [0, 1]; nearly
// equal rotations are mixed linearly without normalising.
glm::quat DirectorSlerp(const glm::quat& from, const glm::quat& to, float t);

} // namespace nyra::gameplay
