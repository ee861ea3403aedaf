#include "app/FrameView.h"

#include "app/FrameCamera.h"
#include "gameplay/CameraDirector.h"

namespace nyra::app {

FrameView DefaultFrameView() {
    FrameView frame;
    frame.eye = glm::vec3(kDefaultViewEye[0], kDefaultViewEye[1], kDefaultViewEye[2]);
    frame.view = MakeLookAtView(frame.eye, ForwardFromYawPitch(kDefaultViewYaw, kDefaultViewPitch));
    frame.fovDeg = kDefaultViewFovDeg;
    return frame;
}

FrameView ChooseFrameView(const gameplay::CameraDirector* director) {
    if (!director) return DefaultFrameView();
    // A camera of priority 0, like "EditorCamera", never takes over.
    const gameplay::DirectorCamera* camera = director->GetCamera(director->current);
    if (!camera || camera->priority <= 0 || !camera->active) return DefaultFrameView();
    FrameView frame;
    frame.eye = director->position;
    frame.view = MakeViewFromRotation(director->position, director->rotation);
    frame.fovDeg = director->fov;
    frame.fromDirector = true;
    return frame;
}

} // namespace nyra::app
