// Which view a rendered frame takes: the camera director's output while its chosen camera
// has taken over (it exists, is active and has a priority above 0), else the fixed default
// view.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace nyra::gameplay {
class CameraDirector;
}

namespace nyra::app {

struct FrameView {
    glm::vec3 eye{0.0f};
    glm::mat4 view{1.0f};
    float fovDeg = 60.0f;
    bool fromDirector = false;
};

// The fixed default view: eye (0, 10, -15), yaw 0, pitch 0.3 rad down, 60 degrees.
FrameView DefaultFrameView();
// The director's output position, rotation and field of view as a view when its current
// camera takes over; otherwise DefaultFrameView(). `director` may be null.
FrameView ChooseFrameView(const gameplay::CameraDirector* director);

} // namespace nyra::app
